// The solve pipeline driven inside the test process: a rendered quiz stands in for the capture,
// the real Tesseract reads it, and a loopback model server answers.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/log.h"
#include "app/paths.h"
#include "app/utf8.h"
#include "model/account.h"
#include "model/chat.h"
#include "solve/solve_steps.h"
#include "solve/solver.h"
#include "support/fake_clock.h"
#include "support/model_server.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

using namespace orvik;
using namespace orvik::test;

namespace {

// The origin is not zero, so image point (0, 0) is desktop point (100, 50), and a box or pointer
// that lacks the offset lands in the wrong place.
const Monitor kMon{100, 50, 1000, 420};

// Runs the solver in the test's own thread: start() writes the configuration and builds a solver
// over it, solve() runs one pass and returns the events it posted. The home folder lasts for the
// whole test, so learned answers survive a second start().
class SolveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    // The pacer is shared by the process. This one does not really wait and gives a constant 0.0
    // in place of a random number; TearDown restores the real one.
    set_pacer(Pacer{std::make_shared<test::NoWaitClock>(), [] { return 0.0; }});
    quiz_ = render_quiz(Quiz{});
    // The reply is worked out from each request, so it can name the line numbers that this
    // recognition run produced.
    server_.set_answer_fn([this](const Request& r) { return model_reply_for(r, Quiz{}); });
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    init_paths();
  }
  void TearDown() override { set_pacer(real_pacer()); }

  // Course materials are off and a failed request is not repeated, so the number of requests tells
  // exactly how often the model was asked.
  json base_config() const {
    return json{{"provider", "custom"}, {"api_base", server_.url("/v1")}, {"api_type", "chat"}, {"model", "test"},
                {"retries", 0}, {"timeout", 20}, {"use_knowledge", false}};
  }

  // Builds the solver over the current files of the scratch home.
  void start(json extra = json::object(), const std::function<void(SolverEnv&)>& adjust = {}) {
    json c = base_config();
    // Extra settings replace base ones with the same key.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    write_file(home_.file("config.json"), c.dump());
    cfg_ = load_cfg();
    q_ = std::make_shared<UiQueue>();
    SolverEnv env;
    // Reads quiz_ at the moment of the capture, so a test may change the picture between two
    // solves. At ratio 1.0 image pixels and desktop units are the same size.
    env.grab = [this](long long) { return Capture{quiz_.image, kMon, 1.0}; };
    // The pointer rests on the question line.
    env.pointer = [this]() -> PointerPos {
      return std::make_pair(kMon.left + quiz_.question_rect.center().x() * 1.0,
                            kMon.top + quiz_.question_rect.center().y() * 1.0);
    };
    // Without the loader thread the index is loaded in the call below, and the first solve cannot
    // race with it.
    env.start_loader = false;
    // The adjustment comes after the standard hooks are set, so a test can replace any of them.
    if (adjust) adjust(env);
    solver_ = std::make_unique<Solver>(cfg_, q_, env);
    solver_->load_knowledge();
  }

  std::vector<Event> solve() {
    // solve_now returns when the solve is over, so draining the queue without waiting yields the
    // complete list of events.
    solver_->solve_now();
    std::vector<Event> out;
    while (auto e = q_->try_take()) out.push_back(*e);
    return out;
  }

  // A kind may occur several times in one solve, as "status" does; the latest one counts.
  static std::optional<Event> last_of(const std::vector<Event>& evs, const std::string& kind) {
    std::optional<Event> r;
    for (const auto& e : evs)
      if (e.kind == kind) r = e;
    return r;
  }

  static std::vector<std::string> statuses(const std::vector<Event>& evs) {
    std::vector<std::string> out;
    for (const auto& e : evs)
      if (e.kind == "status") out.push_back(e.payload.get<std::string>());
    return out;
  }

  // The highlight box covers the middle of the option as drawn.
  bool covers_option(const DesktopBox& box, int option) const {
    // Options are counted from 0, so 1 is the second option, б). The centre is in image pixels and
    // gets the monitor's origin added; a box is left, top, right, bottom.
    const QPoint c = quiz_.option_rects[static_cast<size_t>(option)].center();
    const int x = kMon.left + c.x(), y = kMon.top + c.y();
    return box[0] <= x && x <= box[2] && box[1] <= y && y <= box[3];
  }

  // The struct the last event of a kind carries (the solver's answer and marks).
  template <class T>
  static std::optional<T> last_data(const std::vector<Event>& evs, const std::string& kind) {
    const auto ev = last_of(evs, kind);
    // Empty both when there is no such event and when it carries a different type, so callers need
    // one check.
    if (!ev || !ev->as<T>()) return std::nullopt;
    return *ev->as<T>();
  }

  std::string log_text() const { return read_file(home_.file("orvik_solver.log")); }

  TempDir home_;
  ModelServer server_;
  RenderedQuiz quiz_;
  ConfigPtr cfg_;
  UiQueuePtr q_;
  std::unique_ptr<Solver> solver_;
};

}  // namespace

TEST_F(SolveFixture, ModelAnswerIsMarkedShownAndLearned) {
  start();
  const auto evs = solve();
  ASSERT_EQ(server_.requests_to("/chat/completions").size(), 1u) << log_text();
  // Message 1 is the user's; the one before it is not looked at here.
  const std::string user = server_.requests_to("/chat/completions")[0].json_body()["messages"][1]["content"];
  EXPECT_NE(user.find("Текст с экрана:\n"), std::string::npos);
  // The pointer hook rests on the question, so the cursor mark must follow that line in the
  // listing.
  EXPECT_NE(user.find("иерархии потребностей?  ◀ курсор"), std::string::npos) << user;

  EXPECT_EQ(evs.front().kind, "status");
  EXPECT_EQ(evs.front().payload, "📸 Снимаю экран…");
  // The old highlight has to be taken down before the capture, or it would be in the picture.
  EXPECT_EQ(evs[1].kind, "hide_marks");
  const auto marks = last_data<AnswerMarks>(evs, "marks");
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->monitor, (Monitor{100, 50, 1000, 420}));
  ASSERT_EQ(marks->boxes.size(), 1u);
  EXPECT_TRUE(covers_option(marks->boxes[0], 1)) << to_json(marks->boxes[0]).dump();

  const auto answer = last_data<AnswerInfo>(evs, "answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->answers, std::vector<std::string>{"б) Абрахам Маслоу"});
  EXPECT_TRUE(answer->found);
  EXPECT_FALSE(answer->from_bank);
  EXPECT_FALSE(answer->clicked);

  const json learned = json::parse(read_file(home_.file("learned.json")));
  ASSERT_EQ(learned.size(), 1u);
  // The screen's wording is learned (the recognised option letter may differ from the model's).
  EXPECT_NE(learned[0]["a"].get<std::string>().find("Абрахам Маслоу"), std::string::npos);
  EXPECT_NE(learned[0]["q"].get<std::string>().find("иерархии"), std::string::npos);
  EXPECT_NE(log_text().find("итог: б) Абрахам Маслоу | подсветка строк: 1"), std::string::npos);
}

// The capture waits 0.2 s after the old highlight went, and only when one may still be showing.
TEST_F(SolveFixture, TheCaptureWaitsOnlyForAHighlightThatMayStillShow) {
  struct Case {
    const char* what;
    // Changes the presence record before the solve. A null function means that the solver gets no
    // record at all and must assume that a highlight may still show.
    std::function<void(HighlightPresence&, double now)> set;  // null: the solver is not told
    std::vector<double> pauses;
  };
  const Case cases[] = {
      {"not told", nullptr, {0.2}},
      {"never shown", [](HighlightPresence&, double) {}, {}},
      {"on screen", [](HighlightPresence& p, double) { p.shown(); }, {0.2}},
      {"gone 0.05 s ago", [](HighlightPresence& p, double now) { p.gone(now - 0.05); }, {0.15}},
      {"gone 8 s ago", [](HighlightPresence& p, double now) { p.gone(now - 8); }, {}},
  };
  for (const auto& c : cases) {
    // Each case has its own clock, whose list of sleeps therefore starts empty. The pause is what
    // remains of 0.2 s: a highlight gone for 0.05 s leaves 0.15 s, one gone for 8 s leaves none.
    FakeClock clock;
    auto presence = std::make_shared<HighlightPresence>();
    if (c.set) c.set(*presence, clock.now());
    start(json::object(), [&](SolverEnv& env) {
      env.clock = &clock;
      if (c.set) env.highlight = presence;
    });
    const auto evs = solve();
    ASSERT_TRUE(last_data<AnswerInfo>(evs, "answer")) << c.what << "\n" << log_text();
    // The count is compared as well as the lengths, so any other sleep on this clock would fail
    // the case.
    ASSERT_EQ(clock.sleeps.size(), c.pauses.size()) << c.what;
    for (size_t k = 0; k < c.pauses.size(); ++k) EXPECT_NEAR(clock.sleeps[k], c.pauses[k], 1e-9) << c.what;
    // The screen is asked to drop the highlight either way.
    EXPECT_TRUE(last_of(evs, "hide_marks")) << c.what;
  }
}

TEST_F(SolveFixture, SameScreenHitsTheCacheUntilTheAnswerIsRetracted) {
  start(json{{"use_bank", false}});  // otherwise the learned pair answers the second solve
  solve();
  solve();
  // Two solves and one request: the second answer came from the cache.
  EXPECT_EQ(server_.requests_to("/chat/completions").size(), 1u);
  EXPECT_NE(log_text().find("ответ взят из кэша (этот экран уже решали)"), std::string::npos);

  // Retracting posts its status to the queue, which the last solve() has emptied, so the events
  // collected next belong to this call.
  solver_->mark_wrong();
  const auto evs = [&] {
    std::vector<Event> out;
    while (auto e = q_->try_take()) out.push_back(*e);
    return out;
  }();
  ASSERT_FALSE(statuses(evs).empty());
  EXPECT_EQ(statuses(evs).back().rfind("🗑 Ответ «", 0), 0u);
  EXPECT_NE(statuses(evs).back().find("Абрахам Маслоу» удалён из базы."), std::string::npos);
  // The pair was learned although the bank is not used for answering; retracting removes it from
  // the file.
  EXPECT_EQ(json::parse(read_file(home_.file("learned.json"))), json::array());

  solve();
  // A second request shows that the cached answer was dropped along with the learned one.
  EXPECT_EQ(server_.requests_to("/chat/completions").size(), 2u) << "the model is asked again";
  // The first call retracts the new answer, the second finds nothing left. Both post a status, and
  // the last one is compared.
  solver_->mark_wrong();
  solver_->mark_wrong();
  auto after = statuses([&] {
    std::vector<Event> out;
    while (auto e = q_->try_take()) out.push_back(*e);
    return out;
  }());
  EXPECT_EQ(after.back(), "Нечего удалять: ещё не было ответа");
}

TEST_F(SolveFixture, BankAnswerSendsNoModelRequest) {
  write_file(home_.file("answers.txt"),
             "# вопросы курса\nКто автор теории иерархии потребностей?\n= Абрахам Маслоу\n");
  // The bank file is written before start(), which loads it. In it "#" begins a comment, and "="
  // marks the answer to the question above.
  start();
  const auto evs = solve();
  EXPECT_TRUE(server_.requests().empty());
  const auto answer = last_data<AnswerInfo>(evs, "answer");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->from_bank);
  EXPECT_EQ(answer->why, "ваша база");
  const auto marks = last_data<AnswerMarks>(evs, "marks");
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->boxes.size(), 1u);
  EXPECT_TRUE(covers_option(marks->boxes[0], 1));
  // An answer from the bank is not put in the cache.
  EXPECT_EQ(solver_->cache_size(), 0u);
}

TEST_F(SolveFixture, SeveralLinesForOneAnswerKeepOne) {
  // The reply names two lines while "multi" is false, one id as a number and one as a string. The
  // answer text has to decide, so the line with Маслоу stays although it is listed second.
  server_.set_answer_fn([](const Request& r) {
    return json{{"question", "q"}, {"multi", false},
                {"line_ids", {listing_id(r, "Герцберг"), std::to_string(listing_id(r, "Маслоу"))}},
                {"answer", "б) Абрахам Маслоу"}}
        .dump();
  });
  start(json{{"learn", false}});
  const auto evs = solve();
  const auto marks = last_data<AnswerMarks>(evs, "marks");
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->boxes.size(), 1u);
  EXPECT_TRUE(covers_option(marks->boxes[0], 1));
  EXPECT_NE(log_text().find("модель отметила несколько строк, оставляю одну"), std::string::npos);
  // With learning off, either there is no file or it holds an empty list; both are accepted.
  EXPECT_FALSE(std::filesystem::exists(home_.file("learned.json")) &&
               json::parse(read_file(home_.file("learned.json"))).size() > 0);
}

TEST_F(SolveFixture, VisionSendsTheImageAndFallsBackToOcrOnMultimodalErrors) {
  // The pushed error is used up by the first chat request; the second falls through to the
  // fixture's usual reply.
  server_.push("/chat/completions", Reply::error(400, "This model does not support MultiModal input"));
  start(json{{"mode", "vision"}});
  const auto evs = solve();
  const auto reqs = server_.requests_to("/chat/completions");
  ASSERT_EQ(reqs.size(), 2u);
  // A picture request carries its content as a list of parts, a text request as a single string.
  // That difference tells which mode each of the two requests was made in.
  const json parts = reqs[0].json_body()["messages"][1]["content"];
  ASSERT_TRUE(parts.is_array());
  EXPECT_EQ(parts[1]["type"], "image_url");
  EXPECT_EQ(parts[1]["image_url"]["url"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_TRUE(reqs[1].json_body()["messages"][1]["content"].is_string()) << "the second solve is in ocr mode";
  const auto st = statuses(evs);
  EXPECT_NE(std::find(st.begin(), st.end(), "ℹ Модель не понимает картинки — режим переключён на ocr, решаю…"), st.end());
  // The change of mode is saved, so later solves do not try the picture again.
  EXPECT_EQ(json::parse(read_file(home_.file("config.json")))["mode"], "ocr");
  EXPECT_TRUE(last_of(evs, "answer"));
}

TEST_F(SolveFixture, VisionAnswerIsFoundByItsText) {
  // There are no line ids in this reply. The box has to come from looking up the answer's text
  // among the recognised lines.
  server_.set_answer("{\"question\": \"Кто автор теории иерархии потребностей?\", \"why\": \"Маслоу\", "
                     "\"multi\": false, \"option_number\": 2, \"answer\": \"б) Абрахам Маслоу\"}");
  start(json{{"mode", "vision"}});
  const auto evs = solve();
  const auto answer = last_data<AnswerInfo>(evs, "answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->num, 2);
  EXPECT_TRUE(answer->found);
  const auto marks = last_data<AnswerMarks>(evs, "marks");
  ASSERT_TRUE(marks && !marks->boxes.empty());
  EXPECT_TRUE(covers_option(marks->boxes[0], 1));
  EXPECT_EQ(json::parse(read_file(home_.file("learned.json"))).size(), 1u);
}

TEST_F(SolveFixture, HostedServiceRejectionsBecomeEvents) {
  // The key is stored with blanks and in small letters; the header below shows that it is trimmed
  // and put in capitals before it is sent.
  json hosted = {{"provider", "orvik"}, {"orvik_api", server_.url("/api/solver/v1")}, {"orvik_key", " abc123 "}};
  server_.push("/responses", Reply::error(402, "Запросы закончились"));
  start(hosted);
  auto evs = solve();
  auto nb = last_of(evs, "no_balance");
  ASSERT_TRUE(nb) << log_text();
  // For 402 the server's own text is passed on and the known balance drops to 0. For 401 the
  // server's "bad key" is replaced by the program's own message.
  EXPECT_EQ(nb->payload, "Запросы закончились");
  EXPECT_EQ(server_.requests_to("/responses")[0].header("Authorization"), "Bearer ABC123");
  EXPECT_EQ(ACCOUNT.balance(), 0);

  server_.push("/responses", Reply::error(401, "bad key"));
  evs = solve();
  auto login = last_of(evs, "login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->payload, "Ключ больше не действует — возможно, его сменили в боте. Введите новый.");
  EXPECT_FALSE(last_of(evs, "answer"));
}

TEST_F(SolveFixture, FailuresEndAsStatusTexts) {
  // The capture hook reads this same picture, so the solver now sees a blank screen.
  quiz_.image.fill(Qt::white);
  start();
  auto st = statuses(solve());
  EXPECT_EQ(st.back(), "❌ На экране не найден текст.");

  quiz_ = render_quiz(Quiz{});
  server_.set_answer("no json here");
  // A new start() gives a solver with an empty cache and a new queue, so each failure is seen on
  // its own.
  start();
  st = statuses(solve());
  EXPECT_EQ(st.back().rfind("❌ Модель не вернула JSON:\nno json here", 0), 0u);

  // This reply opens like JSON but is broken inside, so it ends as a parse error, unlike the reply
  // with no JSON in it at all.
  server_.set_answer("{\"line_ids\": [1,}");
  start();
  st = statuses(solve());
  EXPECT_EQ(st.back().rfind("❌ Ошибка: parse_error: ", 0), 0u) << st.back();

  // A monitor given as a word cannot be read as a number; the solve reports that as a status
  // instead of throwing out of solve_now.
  start(json{{"monitor", "второй"}});
  st = statuses(solve());
  EXPECT_EQ(st.back().rfind("❌ Ошибка: ConfigValueError: ", 0), 0u) << st.back();
}

TEST_F(SolveFixture, BusyRefusesASecondSolve) {
  // The stalled reply keeps the first solve busy for about a second, long enough for the second
  // request to meet it.
  server_.push("/chat/completions", Reply::stall(1.0));
  start(json{{"retries", 0}, {"timeout", 5}});
  solver_->run();
  solver_->run();
  // The second request is refused at once, while the first still runs.
  bool refused = false;
  // Waits up to 2 s for the refusal, 200 rounds of 10 ms; the loop below allows the running solve
  // 30 s to end, so that the fixture is not torn down around it.
  for (int i = 0; i < 200 && !refused; ++i) {
    while (auto e = q_->try_take())
      if (e->kind == "status" && e->payload == "⏳ Уже решаю…") refused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  for (int i = 0; i < 3000 && solver_->busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(solver_->busy());
}

// ---- the headless command ----------------------------------------------------------------

TEST_F(SolveFixture, HeadlessSolvePrintsTheAnswerAsJson) {
  const std::string png = home_.file("quiz.png");
  quiz_.image.save(QString::fromStdString(png));
  // The child process reads its settings from this file, as start() is not used here. The loopback
  // server in the test still answers it.
  write_file(home_.file("config.json"), base_config().dump());
  // In our users' locale, where the C library would read "60,60" as one number.
  const std::map<std::string, std::string> env = {
      {"ORVIK_SOLVER_HOME", home_.path()}, {"LANG", "ru_RU.UTF-8"}, {"LC_ALL", ""}};
  const auto r = run_process({app_binary(), "solve", "--image", png, "--pointer", "60,60", "--ratio", "2.0"}, env, 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole of standard output must be one JSON value; any stray line would fail the parse.
  const json out = json::parse(r.out);
  EXPECT_EQ(out["answers"], json::array({"б) Абрахам Маслоу"}));
  EXPECT_EQ(out["engine"], "tesseract");
  EXPECT_EQ(out["mode"], "ocr");
  EXPECT_TRUE(out["found"].get<bool>());
  ASSERT_EQ(out["boxes"].size(), 1u);
  // Desktop coordinates are image pixels halved at ratio 2.
  const QPoint c = quiz_.option_rects[1].center() / 2;
  // The command is given a plain picture, so no monitor origin is added: the option's centre,
  // halved, must lie inside the box as it is.
  EXPECT_LE(out["boxes"][0][0].get<int>(), c.x());
  EXPECT_GE(out["boxes"][0][2].get<int>(), c.x());
  EXPECT_LE(out["boxes"][0][1].get<int>(), c.y());
  EXPECT_GE(out["boxes"][0][3].get<int>(), c.y());
  EXPECT_NE(read_file(home_.file("orvik_solver.log")).find("запомнил:"), std::string::npos);

  // Learned: the same screen now comes from the bank, without a model request.
  const auto again = run_process({app_binary(), "solve", "--image", png}, env, 120);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(json::parse(again.out)["from_bank"].get<bool>());
  // The server has counted both runs, so a total of 1 means that the second run asked nothing.
  EXPECT_EQ(server_.requests_to("/chat/completions").size(), 1u);

  json broken = base_config();
  broken["api_base"] = refused_url() + "/v1";
  write_file(home_.file("config.json"), broken.dump());
  // The learned pair would answer this screen without a request, and the refused address would not
  // be noticed.
  std::filesystem::remove(home_.file("learned.json"));
  const auto fail = run_process({app_binary(), "solve", "--image", png}, env, 120);
  EXPECT_EQ(fail.status, 1);
  const json err = json::parse(fail.out);
  // One attempt is the first try with retries at 0. The command exits with 1 but still prints
  // JSON, so a caller can read the reason.
  EXPECT_EQ(err["error"].get<std::string>().rfind("❌ Нет связи после 1 попыток: ", 0), 0u) << fail.out;
}

// The hosted service without a key: as the solve hotkey does, nothing is sent, and the answer is
// the sign-in request.
TEST_F(SolveFixture, HeadlessSolveWithoutAKeyAsksForASignIn) {
  const std::string png = home_.file("quiz.png");
  quiz_.image.save(QString::fromStdString(png));
  json cfg = base_config();
  cfg["provider"] = "orvik";
  cfg["orvik_api"] = server_.url("/api/solver/v1");
  cfg["orvik_key"] = "";
  write_file(home_.file("config.json"), cfg.dump());
  const auto r = run_process({app_binary(), "solve", "--image", png}, {{"ORVIK_SOLVER_HOME", home_.path()}}, 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out), json({{"error", "Чтобы решать, войдите по ключу из бота."}, {"event", "login"}}));
  EXPECT_TRUE(server_.requests().empty()) << server_.requests().size() << " requests were sent";
}

// ---- pure steps ----------------------------------------------------------------------------

TEST(SolveSteps, LineIds) {
  // Whole numbers and strings that are entirely a whole number are taken in order, negative ones
  // included. "x", "4a", the empty string, true and null are left out, and 3.0 adds nothing.
  EXPECT_EQ(parse_line_ids(json::parse(R"(["3", 7, "x", -1, 3.0, true, "-2", "", "4a", null])")),
            (std::vector<long long>{3, 7, -1, -2}));
  EXPECT_TRUE(parse_line_ids(json("3")).empty());
}

TEST(SolveSteps, AnswerInfo) {
  // The blank answer is dropped, the bank's name is taken out of the brackets in "why", the option
  // numbers are joined to "1, 3", and the repeated source "x" is kept once at its first place.
  const AnswerInfo bank = build_answer_info(
      json{{"answer", json::array({"a", " ", "b"})}, {"why", "⚡ из базы ответов (ваша база)"}, {"option_number", {1, 3}}},
      {"x", "y", "x"}, true, 1.25);
  EXPECT_EQ(bank.answers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(bank.why, "ваша база");
  EXPECT_TRUE(bank.from_bank);
  EXPECT_EQ(bank.num, "1, 3");
  EXPECT_EQ(bank.sources, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(bank.found);
  EXPECT_EQ(bank.secs, 1.25);
  // With no answer given a "?" stands in, and an empty "why" gives way to the explanation.
  const AnswerInfo plain = build_answer_info(json{{"why", ""}, {"explanation", "потому что"}}, {}, false, 0);
  EXPECT_EQ(plain.answers, std::vector<std::string>{"?"});
  EXPECT_EQ(plain.why, "потому что");
  EXPECT_TRUE(plain.num.is_null());
  EXPECT_FALSE(plain.from_bank);
  EXPECT_FALSE(plain.clicked);
  // The headless command prints the same fields by name.
  EXPECT_EQ(to_json(bank)["answers"], json::array({"a", "b"}));
  EXPECT_EQ(to_json(plain)["num"], nullptr);
}

TEST(SolveSteps, BoxesInDesktopCoordinates) {
  ScreenLines t = {ScreenLine{0, "a", Box{201, 99, 401.9, 151}}};
  // At ratio 2 the box becomes 100.5, 49.5, 200.95, 75.5. Fractions go downwards even where the
  // result is negative: 49.5 - 100 gives -51, not the -50 that cutting the sum towards zero would
  // give.
  EXPECT_EQ(answer_boxes(t, Monitor{1920, -100, 1280, 800}, 2.0),
            (std::vector<DesktopBox>{{2020, -51, 2120, -25}}));
  // The click goes to the line's own words; the mark covers the control in front of them too.
  t.push_back(ScreenLine{1, "3", Box{48, 252, 98, 278}, Box{84, 256, 98, 274}});
  EXPECT_EQ(answer_boxes(t, Monitor{0, 0, 1280, 800}, 2.0), (std::vector<DesktopBox>{{100, 49, 200, 75}, {24, 126, 49, 139}}));
  // The first line has no separate box for its words, so its click target equals its mark. The
  // second has one, and the left edge moves from 24 to 42, past the control.
  EXPECT_EQ(click_targets(t, Monitor{0, 0, 1280, 800}, 2.0), (std::vector<DesktopBox>{{100, 49, 200, 75}, {42, 128, 49, 137}}));
}

TEST(SolveSteps, ListingMarksTheCursorAndIsCut) {
  ScreenLines lines;
  for (int i = 0; i < 3; ++i) lines.push_back(ScreenLine{i, "строка " + std::to_string(i), {}});
  EXPECT_EQ(build_listing(lines, lines[1]), "[0] строка 0\n[1] строка 1  ◀ курсор\n[2] строка 2");
  ScreenLines many;
  std::string ya;
  for (int i = 0; i < 30; ++i) ya += "я";
  // Each line takes at least 35 characters with its number and line break, so 400 of them make
  // over 14000, well beyond the limit.
  for (int i = 0; i < 400; ++i) many.push_back(ScreenLine{i, ya, {}});
  const std::string cut = build_listing(many, std::nullopt);
  EXPECT_EQ(utf8::cut(cut, 100000), cut);
  // The limit of 8000 counts characters; in bytes the text is longer, as each "я" takes two.
  EXPECT_EQ(QString::fromStdString(cut).size(), 8000);
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SolveSteps, VisionPictureFitsAndIsNeverEnlarged) {
  qt_app();
  QImage big(3200, 1000, QImage::Format_RGB888);
  big.fill(Qt::gray);
  QImage out = QImage::fromData(QByteArray::fromStdString(vision_jpeg(big)), "JPEG");
  // The width is halved to 1600 and the height follows in proportion, 1000 to 500.
  EXPECT_EQ(out.size(), QSize(1600, 500));
  QImage small(300, 200, QImage::Format_RGB888);
  small.fill(Qt::white);
  out = QImage::fromData(QByteArray::fromStdString(vision_jpeg(small)), "JPEG");
  EXPECT_EQ(out.size(), QSize(300, 200));
}

// The shell never frees its solver, but whoever does must not pull it from under the loader or a
// running solve: freeing waits until both have let go, so everything they post is already queued.
TEST_F(SolveFixture, FreeingTheSolverWaitsForTheLoaderAndTheWorker) {
  // Used here for the configuration and files; the solver under test is the second one below, with
  // a queue of its own and its loader left on.
  start();
  SolverEnv env;
  env.grab = [this](long long) {
    // The slow capture makes sure that the solve is still under way when the solver is freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Capture{quiz_.image, kMon, 1.0};
  };
  env.pointer = [this]() -> PointerPos {
    return std::make_pair(kMon.left + quiz_.question_rect.center().x() * 1.0,
                          kMon.top + quiz_.question_rect.center().y() * 1.0);
  };
  auto q = std::make_shared<UiQueue>();
  auto solver = std::make_unique<Solver>(cfg_, q, env);  // the loader starts at once
  solver->run();
  // Blocks until the worker is done. The queue is then read without waiting, so an answer posted
  // any later would be missed.
  solver.reset();
  bool answered = false;
  while (auto e = q->try_take()) answered = answered || e->kind == "answer";
  EXPECT_TRUE(answered) << "the solve was still running when the solver was freed\n" << log_text();
}
