// The whole program as a user meets it: the real orvik-solver on an X server with a window manager,
// a quiz window beside it, a model server on loopback. The test only presses keys and moves the
// pointer, and reads what happened from the screen, the X window list, the log and the files.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

#include "app/config.h"
#include "support/fake_keyboard.h"
#include "support/model_server.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/x11_probe.h"
#include "support/xvfb.h"

using namespace orvik;
using namespace orvik::test;
namespace fs = std::filesystem;

namespace {

const std::string kQuestion = "Какая функция менеджмента отвечает за постановку целей?";
const std::vector<std::string> kOptions = {"Контроль", "Планирование", "Мотивация", "Организация"};
const size_t kRight = 1;

const fs::path kSourceDir = fs::path(ORVIK_TEST_DATA).parent_path().parent_path();

// A test page as a desktop window: one question, four options, large clear letters.
class QuizWindow {
 public:
  QuizWindow() {
    win_.setWindowTitle(QStringLiteral("Тест по менеджменту"));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    win_.setFont(f);
    win_.setStyleSheet(QStringLiteral("QWidget { background: white; color: black; }"));
    auto* lay = new QVBoxLayout(&win_);
    lay->setContentsMargins(40, 30, 40, 30);
    lay->setSpacing(34);
    question_ = new QLabel(QString::fromStdString(kQuestion));
    question_->setWordWrap(true);
    lay->addWidget(question_);
    for (const auto& o : kOptions) {
      auto* r = new QRadioButton(QString::fromStdString(o));
      options_.push_back(r);
      lay->addWidget(r);
    }
    lay->addStretch();
    // Right of the card (top-left), clear of it, and whole on the 1280x800 screen.
    win_.setGeometry(500, 120, 740, 480);
    win_.show();
    pump_until([&] { return win_.isVisible() && question_->mapToGlobal(QPoint(0, 0)).x() > 0; }, 5000);
    pump_events(500);
  }
  QRect global(QWidget* w) const { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
  QRect question_rect() const { return global(question_); }
  QRect option_rect(size_t i) const { return global(options_[i]); }
  bool checked(size_t i) const { return options_[i]->isChecked(); }
  QRect frame() const { return win_.frameGeometry(); }

 private:
  QWidget win_;
  QLabel* question_ = nullptr;
  std::vector<QRadioButton*> options_;
};

// Every string inside a request body (message texts sit at different depths per protocol).
void collect_strings(const json& j, std::string& out) {
  if (j.is_string()) {
    out += j.get<std::string>();
    out += "\n";
  } else if (j.is_structured()) {
    for (const auto& v : j) collect_strings(v, out);
  }
}

// The model: finds the numbered line of the right option in the recognised listing.
class QuizModel {
 public:
  explicit QuizModel(ModelServer& s) {
    s.set_answer_fn([this](const Request& r) { return answer(r); });
  }
  std::string answer(const Request& r) {
    std::string text;
    try {
      collect_strings(r.json_body(), text);
    } catch (...) {
      return "{}";
    }
    static const std::regex line(R"(^\[(\d+)\] (.*)$)");
    std::istringstream in(text);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
      if (std::regex_match(l, m, line) && m[2].str().find(kOptions[kRight]) != std::string::npos) {
        std::lock_guard lk(mu_);
        ++solved_;
        return json{{"question", kQuestion},
                    {"why", "постановка целей — это планирование"},
                    {"multi", false},
                    {"line_ids", {std::stoi(m[1].str())}},
                    {"answer", kOptions[kRight]}}
            .dump();
      }
    }
    std::lock_guard lk(mu_);
    unmatched_.push_back(text);
    return R"({"question": "", "why": "", "multi": false, "line_ids": [], "answer": ""})";
  }
  std::vector<std::string> unmatched() {
    std::lock_guard lk(mu_);
    return unmatched_;
  }

 private:
  std::mutex mu_;
  int solved_ = 0;
  std::vector<std::string> unmatched_;
};


// Ids of visible windows whose whole title is `title`.
std::vector<unsigned long> visible_windows(const std::string& title) {
  const auto r = run_process({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {}, 10);
  std::vector<unsigned long> ids;
  std::istringstream in(r.out);
  unsigned long id = 0;
  while (in >> id) ids.push_back(id);
  return ids;
}

// Where a word is written inside `area` of the screen, read by Tesseract as a user's eyes would:
// the centres of every place, in reading order.
std::vector<QPoint> find_words_on_screen(const QRect& area, const std::string& word) {
  std::vector<QPoint> found;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return found;
  TempDir dir;
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const std::string png = dir.file("screen.png");
  if (!shot.save(QString::fromStdString(png), "PNG")) return found;
  const auto r = run_process({"tesseract", png, "-", "-l", "rus+eng", "tsv"}, {}, 120);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream ls(line);
    std::string c;
    while (std::getline(ls, c, '\t')) cols.push_back(c);
    if (cols.size() < 12 || cols[11].find(word) == std::string::npos) continue;
    const int left = std::stoi(cols[6]), top = std::stoi(cols[7]), w = std::stoi(cols[8]), h = std::stoi(cols[9]);
    found.push_back(area.topLeft() + QPoint(left + w / 2, top + h / 2));
  }
  return found;
}

std::optional<QPoint> find_word_on_screen(const QRect& area, const std::string& word) {
  const auto all = find_words_on_screen(area, word);
  if (all.empty()) return std::nullopt;
  return all.front();
}

const std::string kAppName = "Орвик Solver";
const std::string kPanelTitle = kAppName + " — настройки";
const std::string kLoginTitle = kAppName + " — вход";

// The card: the program's visible window titled with its bare name.
std::vector<unsigned long> visible_cards() { return visible_windows(kAppName); }

QRect united(const std::vector<QRect>& rs) {
  QRect u;
  for (const auto& r : rs) u = u.united(r);
  return u;
}

// Screenshots for the user's guide, taken from the real screen when ORVIK_WRITE_DOCS=1.
void save_doc_shot(const std::string& name, const QRect& area) {
  const char* on = std::getenv("ORVIK_WRITE_DOCS");
  if (!on || std::string(on) != "1") return;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  fs::create_directories(kSourceDir / "docs");
  EXPECT_TRUE(shot.save(QString::fromStdString((kSourceDir / "docs" / name).string()), "PNG"));
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_xvfb();
    ensure_window_manager();
    qt_app();
    std::error_code ec;
    fs::copy(kSourceDir / "assets", fs::path(home_.path()) / "assets", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    quiz_ = std::make_unique<QuizWindow>();
    model_ = std::make_unique<QuizModel>(server_);
    keys_ = std::make_unique<FakeKeyboard>();
  }
  void TearDown() override {
    if (app_ && app_->running()) {
      app_->signal(SIGTERM);
      int status = -1;
      app_->wait(10, &status);
    }
  }

  void start(json extra = json::object()) {
    json cfg = {{"provider", "custom"},   {"api_base", server_.url("/v1")}, {"api_type", "chat"},
                {"model", "test"},        {"show_status", true},            {"highlight_seconds", 600},
                {"use_knowledge", false}, {"timeout", 60}};
    for (auto& [k, v] : extra.items()) cfg[k] = v;
    write_file(home_.file("config.json"), cfg.dump(2));
    app_ = std::make_unique<Child>(std::vector<std::string>{app_binary()}, env());
    ASSERT_TRUE(wait_log("Горячие клавиши включены", 60)) << log_text();
    ASSERT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000)) << "the card never showed";
  }

  std::map<std::string, std::string> env() const { return {{"ORVIK_SOLVER_HOME", home_.path()}}; }
  std::string log_text() const { return read_file(home_.file("orvik_solver.log")); }
  std::string learned() const {
    return fs::exists(home_.file("learned.json")) ? read_file(home_.file("learned.json")) : "";
  }
  bool wait_log(const std::string& text, double seconds) {
    return pump_until([&] { return log_text().find(text) != std::string::npos; }, static_cast<int>(seconds * 1000));
  }
  // Pointer over the question, then the solve key, as a user does.
  void solve_here() {
    const QRect q = quiz_->question_rect();
    x11_move_pointer(q.center().x(), q.center().y());
    pump_events(200);
    keys_->tap("F8");
  }
  std::vector<QRect> highlights() const { return x11_override_redirect_windows(app_->pid()); }

  TempDir home_;
  ModelServer server_;
  std::unique_ptr<QuizModel> model_;
  std::unique_ptr<QuizWindow> quiz_;
  std::unique_ptr<Child> app_;
  std::unique_ptr<FakeKeyboard> keys_;
};

TEST_F(EndToEnd, SolveHighlightsTheRightOptionAndTheHotkeysActOnIt) {
  ASSERT_NO_FATAL_FAILURE(start());

  // F8: the answer is learned and marked on screen over the right option only.
  solve_here();
  ASSERT_TRUE(wait_log("запомнил", 180)) << log_text() << "\nunmatched prompts: " << model_->unmatched().size();
  ASSERT_TRUE(pump_until([&] { return !highlights().empty(); }, 30000)) << "no highlight windows";
  pump_events(300);
  const QRect marks = united(highlights());
  const QRect right = quiz_->option_rect(kRight);
  EXPECT_TRUE(marks.intersects(right)) << "marks are not over the right option";
  EXPECT_GE(marks.center().y(), right.top() - 10);
  EXPECT_LE(marks.center().y(), right.bottom() + 10);
  for (size_t i = 0; i < kOptions.size(); ++i) {
    if (i == kRight) continue;
    EXPECT_FALSE(marks.intersects(quiz_->option_rect(i).adjusted(0, 6, 0, -6))) << "marks cover " << kOptions[i];
  }
  EXPECT_NE(learned().find(kOptions[kRight]), std::string::npos) << learned();
  EXPECT_EQ(visible_cards().size(), 1u);

  const auto cards = visible_cards();
  if (!cards.empty()) save_doc_shot("card.png", x11_window_geometry(cards[0]).adjusted(-8, -8, 8, 8));
  save_doc_shot("highlight.png", quiz_->frame().adjusted(-6, -6, 6, 6).intersected(QRect(0, 0, 1280, 800)));

  // F7: the highlight goes away, the card stays.
  keys_->tap("F7");
  EXPECT_TRUE(pump_until([&] { return highlights().empty(); }, 30000)) << "F7 left the highlight";
  EXPECT_EQ(visible_cards().size(), 1u);

  // F5: the learned answer is forgotten, on disk too.
  keys_->tap("F5");
  EXPECT_TRUE(wait_log("F5: удалил", 60)) << log_text();
  EXPECT_TRUE(pump_until([&] { return learned().find(kOptions[kRight]) == std::string::npos; }, 30000)) << learned();

  // F6 hides the card and shows it again.
  keys_->tap("F6");
  EXPECT_TRUE(pump_until([] { return visible_cards().empty(); }, 30000)) << "F6 did not hide the card";
  keys_->tap("F6");
  EXPECT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000)) << "F6 did not show the card";

  // A second start wakes the running copy (its hidden card comes back) and ends by itself.
  keys_->tap("F6");
  ASSERT_TRUE(pump_until([] { return visible_cards().empty(); }, 30000));
  const auto second = run_process({app_binary()}, env(), 60);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("уже запущен"), std::string::npos) << second.out;
  EXPECT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000)) << "the first copy did not wake";
  EXPECT_TRUE(app_->running());

  app_->signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(app_->wait(30, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(EndToEnd, ClickModeChecksTheRightOption) {
  ASSERT_NO_FATAL_FAILURE(start({{"action", "click"}, {"click_delay", 0.2}, {"mouse_smooth", false}}));
  for (size_t i = 0; i < kOptions.size(); ++i) ASSERT_FALSE(quiz_->checked(i));
  solve_here();
  ASSERT_TRUE(pump_until([&] { return quiz_->checked(kRight); }, 180000))
      << log_text() << "\nunmatched prompts: " << model_->unmatched().size();
  for (size_t i = 0; i < kOptions.size(); ++i) EXPECT_EQ(quiz_->checked(i), i == kRight) << kOptions[i];
}

// The settings panel and the login window. Enabled once they are part of the program.
TEST_F(EndToEnd, DISABLED_PanelOpensClosesAndIsRaisedByTheCombination) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys_->tap("F9");
  ASSERT_TRUE(pump_until([] { return visible_windows(kPanelTitle).size() == 1; }, 30000)) << "F9 opened no panel";
  const auto panel = visible_windows(kPanelTitle);
  save_doc_shot("panel.png", x11_window_geometry(panel[0]).adjusted(-4, -4, 4, 4));
  keys_->tap("F9");
  EXPECT_TRUE(pump_until([] { return visible_windows(kPanelTitle).empty(); }, 30000)) << "F9 did not close it";

  // Ctrl+Shift+9 opens it, and pressed again keeps it open (raised, never toggled away).
  keys_->tap("9", {"Control_L", "Shift_L"});
  EXPECT_TRUE(pump_until([] { return visible_windows(kPanelTitle).size() == 1; }, 30000));
  keys_->tap("9", {"Control_L", "Shift_L"});
  pump_events(1500);
  EXPECT_EQ(visible_windows(kPanelTitle).size(), 1u);
}

TEST_F(EndToEnd, DISABLED_SavingThePanelChangesTheNextSolve) {
  // Highlight mode first; the panel switches the action to clicking and saves.
  ASSERT_NO_FATAL_FAILURE(start({{"click_delay", 0.2}, {"mouse_smooth", false}}));
  keys_->tap("F9");
  ASSERT_TRUE(pump_until([] { return visible_windows(kPanelTitle).size() == 1; }, 30000));
  const QRect panel = x11_window_geometry(visible_windows(kPanelTitle)[0]);
  // The action drop-down shows its value right of its label (the hint repeats the word further
  // left): open it and pick the next value, "click", with the keyboard.
  const auto values = find_words_on_screen(panel, "highlight");
  ASSERT_FALSE(values.empty());
  const QPoint combo = *std::max_element(values.begin(), values.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
  x11_click(combo.x(), combo.y());
  pump_events(800);
  keys_->tap("Down");
  keys_->tap("Return");
  pump_events(500);
  const auto save = find_word_on_screen(panel, "Сохранить");
  ASSERT_TRUE(save);
  x11_click(save->x(), save->y());
  ASSERT_TRUE(pump_until([&] { return read_file(home_.file("config.json")).find("\"click\"") != std::string::npos; },
                         30000));
  keys_->tap("F9");
  solve_here();
  EXPECT_TRUE(pump_until([&] { return quiz_->checked(kRight); }, 180000)) << log_text();
}

TEST_F(EndToEnd, DISABLED_QuittingFromThePanelEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys_->tap("F9");
  ASSERT_TRUE(pump_until([] { return visible_windows(kPanelTitle).size() == 1; }, 30000));
  const auto exit_button = find_word_on_screen(x11_window_geometry(visible_windows(kPanelTitle)[0]), "Выход");
  ASSERT_TRUE(exit_button);
  x11_click(exit_button->x(), exit_button->y());
  int status = -1;
  ASSERT_TRUE(app_->wait(60, &status)) << "the program did not end";
  EXPECT_EQ(status, 0);
}

TEST_F(EndToEnd, DISABLED_FirstStartWithoutAKeyOpensTheLoginWindow) {
  server_.set_valid_key("K7M2QX");
  ASSERT_NO_FATAL_FAILURE(start({{"provider", "orvik"}, {"orvik_api", server_.url("/api/solver")}}));
  ASSERT_TRUE(pump_until([] { return visible_windows(kLoginTitle).size() == 1; }, 30000)) << "no login window";
  save_doc_shot("login.png", x11_window_geometry(visible_windows(kLoginTitle)[0]).adjusted(-4, -4, 4, 4));
}

}  // namespace
