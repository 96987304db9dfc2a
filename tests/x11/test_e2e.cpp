// The whole program as a user meets it: the real orvik-solver on an X server with a window manager,
// a quiz window beside it, a model server on loopback. The test only presses keys and moves the
// pointer, and reads what happened from the screen, the X window list, the log and the files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <cctype>
#include <cstdio>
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
const std::string kQuizTitle = "Тест по менеджменту";

const fs::path kSourceDir = fs::path(ORVIK_TEST_DATA).parent_path().parent_path();

// A test page as a desktop window: one question, four options, large clear letters.
class QuizWindow {
 public:
  // `fullscreen`: the page fills the screen, as a browser in kiosk mode or after F11; its text
  // then starts right of the card (top-left), beside it.
  explicit QuizWindow(bool fullscreen = false) {
    win_.setWindowTitle(QString::fromStdString(kQuizTitle));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    win_.setFont(f);
    win_.setStyleSheet(QStringLiteral("QWidget { background: white; color: black; }"));
    auto* lay = new QVBoxLayout(&win_);
    if (fullscreen) lay->setContentsMargins(520, 60, 40, 30);
    else lay->setContentsMargins(40, 30, 40, 30);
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
    if (fullscreen) win_.showFullScreen();
    else win_.show();
    pump_until([&] { return win_.isVisible() && question_->mapToGlobal(QPoint(0, 0)).x() > 0; }, 5000);
    pump_events(500);
  }
  QRect global(QWidget* w) const { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
  QRect question_rect() const { return global(question_); }
  QRect option_rect(size_t i) const { return global(options_[i]); }
  bool checked(size_t i) const { return options_[i]->isChecked(); }
  QRect frame() const { return win_.frameGeometry(); }
  unsigned long id() const { return static_cast<unsigned long>(win_.winId()); }
  // The browser leaves fullscreen and enters it again (F11 twice).
  void toggle_fullscreen() {
    win_.showNormal();
    pump_until([&] { return !win_.isFullScreen() && win_.geometry().width() < 1280; }, 5000);
    pump_events(300);
    win_.showFullScreen();
    pump_until([&] { return win_.isFullScreen() && win_.geometry().width() == 1280; }, 5000);
    pump_events(300);
  }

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

// Words Tesseract reads in `image`, with the centres of their boxes in the image's pixels divided
// by `scale`.
std::vector<std::pair<std::string, QPoint>> read_words(const QImage& image, int scale) {
  std::vector<std::pair<std::string, QPoint>> words;
  TempDir dir;
  const std::string png = dir.file("screen.png");
  if (!image.save(QString::fromStdString(png), "PNG")) return words;
  const auto r = run_process({"tesseract", png, "-", "-l", "rus+eng", "tsv"}, {}, 120);
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::istringstream ls(line);
    std::string c;
    while (std::getline(ls, c, '\t')) cols.push_back(c);
    if (cols.size() < 12 || cols[11].empty() || !std::isdigit(static_cast<unsigned char>(cols[6][0]))) continue;
    const int left = std::stoi(cols[6]), top = std::stoi(cols[7]), w = std::stoi(cols[8]), h = std::stoi(cols[9]);
    words.emplace_back(cols[11], QPoint((left + w / 2) / scale, (top + h / 2) / scale));
  }
  return words;
}

// How a shot is handed to Tesseract: as it is, in grey, or as dark print, where light text of any
// colour on the program's dark windows (the red of the exit button, the cyan of hints) turns dark
// on white: every pixel becomes the inverse of its brightest channel.
enum class Ink { AsIs, Grey, DarkPrint };

QImage prepared(const QImage& shot, int scale, Ink ink) {
  QImage img = shot.scaled(shot.width() * scale, shot.height() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                   .convertToFormat(QImage::Format_RGB32);
  if (ink == Ink::AsIs) return img;
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int v = ink == Ink::Grey ? qGray(row[x]) : 255 - std::max({qRed(row[x]), qGreen(row[x]), qBlue(row[x])});
      row[x] = qRgb(v, v, v);
    }
  }
  return img;
}

// Where a word is written inside `area` of the screen, read by Tesseract as a user's eyes would:
// the centres of every place, in reading order. Small light text on the program's dark windows is
// not always read at the screen's own size, so when the word is missing the area is read again,
// enlarged, in grey and then as dark print.
std::vector<QPoint> find_words_on_screen(const QRect& area, const std::string& word) {
  std::vector<QPoint> found;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return found;
  const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  const struct {
    int scale;
    Ink ink;
  } readings[] = {{1, Ink::AsIs}, {3, Ink::Grey}, {3, Ink::DarkPrint}};
  for (const auto& r : readings) {
    for (const auto& [text, at] : read_words(prepared(shot, r.scale, r.ink), r.scale))
      if (text.find(word) != std::string::npos) found.push_back(area.topLeft() + at);
    if (!found.empty()) break;
  }
  return found;
}

// Every word read in `area`, for failure messages.
std::string words_on_screen(const QRect& area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return "";
  const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  std::string out;
  for (Ink ink : {Ink::AsIs, Ink::Grey, Ink::DarkPrint})
    for (const auto& [text, at] : read_words(prepared(shot, 3, ink), 3)) out += text + " ";
  return out;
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
    quiz_ = std::make_unique<QuizWindow>(fullscreen_);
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
    // The single-instance port is one for the whole machine, and a copy that a test elsewhere
    // started may hold it: this copy then only wakes that one and ends. Start again once the port
    // is free, until this copy is the one that runs.
    for (int attempt = 0; attempt < 10; ++attempt) {
      ASSERT_TRUE(pump_until([] { return !test::instance_port_taken(); }, 300000)) << "the single-instance port stays taken";
      fs::remove(home_.file("orvik_solver.log"));
      app_ = std::make_unique<Child>(std::vector<std::string>{app_binary()}, env());
      ASSERT_TRUE(pump_until([&] { return log_has("Горячие клавиши включены") || !app_->running(); }, 60000))
          << log_text();
      if (app_->running()) break;
      ASSERT_TRUE(log_has("уже запущен")) << "the program ended at start:\n" << log_text();
    }
    ASSERT_TRUE(app_->running()) << "another copy kept the single-instance port";
    ASSERT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000)) << "the card never showed";
  }

  std::map<std::string, std::string> env() const { return {{"ORVIK_SOLVER_HOME", home_.path()}}; }
  std::string log_text() const { return read_file(home_.file("orvik_solver.log")); }
  std::string learned() const {
    return fs::exists(home_.file("learned.json")) ? read_file(home_.file("learned.json")) : "";
  }
  bool log_has(const std::string& text) const { return log_text().find(text) != std::string::npos; }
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
  // The highlight windows: the program's override-redirect windows other than its card.
  std::vector<QRect> highlights() const { return x11_override_redirect_windows(app_->pid(), visible_cards()); }
  // After a solve: the model's answer was learned and the marks cover the right option, no other.
  void expect_right_option_marked() {
    ASSERT_TRUE(wait_log("запомнил", 180)) << log_text() << "\nunmatched prompts: " << model_->unmatched().size();
    ASSERT_TRUE(pump_until([&] { return !highlights().empty(); }, 30000)) << "no highlight windows";
    const QRect marks = united(highlights());
    EXPECT_TRUE(marks.intersects(quiz_->option_rect(kRight))) << "marks are not over the right option";
    for (size_t i = 0; i < kOptions.size(); ++i)
      if (i != kRight) EXPECT_FALSE(marks.intersects(quiz_->option_rect(i).adjusted(0, 6, 0, -6))) << kOptions[i];
  }

  bool fullscreen_ = false;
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

// The settings panel and the login window.

// The window that has the keyboard focus, as the window manager announces it.
unsigned long active_window() {
  const auto r = run_process({"xdotool", "getactivewindow"}, {}, 10);
  unsigned long id = 0;
  std::istringstream(r.out) >> id;
  return id;
}

// The one settings panel on screen, once there is exactly one.
std::optional<unsigned long> wait_panel() {
  std::vector<unsigned long> ids;
  if (!pump_until([&] { return (ids = visible_windows(kPanelTitle)).size() == 1; }, 30000)) return std::nullopt;
  return ids[0];
}

bool panel_gone() {
  return pump_until([] { return visible_windows(kPanelTitle).empty(); }, 30000);
}

// A point of the screen outside `r`, where the pointer rests without hovering over anything of it.
QPoint outside(const QRect& r) {
  for (QPoint p : {QPoint(1275, 795), QPoint(5, 795), QPoint(1275, 5)})
    if (!r.adjusted(-40, -40, 40, 40).contains(p)) return p;
  return QPoint(0, 0);
}

TEST_F(EndToEnd, PanelOpensClosesAndIsRaisedByTheCombination) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys_->tap("F9");
  const auto panel = wait_panel();
  ASSERT_TRUE(panel) << "F9 opened no panel";
  // An own model server: the panel opens on the main page, whose first card sets the action.
  const QRect opened = x11_window_geometry(*panel);
  const QRect upper_main(opened.x() + opened.width() / 4, opened.y(), opened.width() * 3 / 4, opened.height() / 2);
  // A panel just mapped may not be painted yet: read it again until its text is there.
  EXPECT_TRUE(pump_until([&] { return find_word_on_screen(upper_main, "Пауза").has_value(); }, 30000))
      << "not the main page";
  keys_->tap("F9");
  EXPECT_TRUE(panel_gone()) << "F9 did not close it";

  // Ctrl+Shift+9 opens it too.
  keys_->tap("9", {"Control_L", "Shift_L"});
  const auto again = wait_panel();
  ASSERT_TRUE(again) << "Ctrl+Shift+9 opened no panel";

  // The user turns to the test: a click on its title bar, clear of the panel, gives it the focus.
  const QRect panel_rect = x11_window_geometry(*again).adjusted(-30, -40, 30, 30);
  const QRect quiz = quiz_->frame();
  const int title_y = quiz.top() + (quiz_->question_rect().top() - 30 - quiz.top()) / 2;
  std::optional<QPoint> title;
  for (int x = quiz.right() - 90; x > quiz.left() + 40 && !title; x -= 20)
    if (!panel_rect.contains(QPoint(x, title_y))) title = QPoint(x, title_y);
  ASSERT_TRUE(title) << "the panel covers the whole title bar of the test";
  const auto quiz_ids = visible_windows(kQuizTitle);
  ASSERT_EQ(quiz_ids.size(), 1u);
  x11_click(title->x(), title->y());
  ASSERT_TRUE(pump_until([&] { return active_window() == quiz_ids[0]; }, 30000)) << "the test never took the focus";

  // The combination again: the same panel comes to the front with the focus, never toggled away.
  keys_->tap("9", {"Control_L", "Shift_L"});
  EXPECT_TRUE(pump_until([&] { return active_window() == *again; }, 30000)) << "the panel did not take the focus";
  EXPECT_EQ(visible_windows(kPanelTitle), std::vector<unsigned long>{*again});
}

// Where no key can be grabbed, the desktop's own shortcuts run `orvik-solver --solve` and the other
// commands; each must act on the running copy as its hotkey does, and the command itself ends.
TEST_F(EndToEnd, CommandsOfTheDesktopsShortcutsActLikeTheHotkeys) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto command = [&](const std::string& option) {
    // No display: the command opens no window of its own.
    const auto r = run_process({"env", "-u", "DISPLAY", app_binary(), option}, env(), 30);
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_TRUE(wait_log("команда orvik-solver " + option, 30)) << option << " did not arrive";
  };

  // --solve with the pointer over the question: the right option is marked.
  const QRect q = quiz_->question_rect();
  x11_move_pointer(q.center().x(), q.center().y());
  pump_events(200);
  command("--solve");
  ASSERT_NO_FATAL_FAILURE(expect_right_option_marked());

  // --hide: the highlight goes, the card stays.
  command("--hide");
  EXPECT_TRUE(pump_until([&] { return highlights().empty(); }, 30000)) << "--hide left the highlight";
  EXPECT_EQ(visible_cards().size(), 1u);

  // --wrong: the learned answer is forgotten.
  command("--wrong");
  EXPECT_TRUE(pump_until([&] { return learned().find(kOptions[kRight]) == std::string::npos; }, 30000)) << learned();

  // --card hides the card and shows it again.
  command("--card");
  EXPECT_TRUE(pump_until([] { return visible_cards().empty(); }, 30000)) << "--card did not hide the card";
  command("--card");
  EXPECT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000)) << "--card did not show the card";

  // --settings opens the panel; a second one leaves it open.
  command("--settings");
  const auto panel = wait_panel();
  ASSERT_TRUE(panel) << "--settings opened no panel";
  command("--settings");
  pump_events(500);
  EXPECT_EQ(visible_windows(kPanelTitle), std::vector<unsigned long>{*panel}) << "--settings closed the panel";
  EXPECT_TRUE(app_->running());
}

TEST_F(EndToEnd, SavingThePanelChangesTheNextSolve) {
  // Highlight mode first; the panel switches the action to clicking and saves.
  ASSERT_NO_FATAL_FAILURE(start({{"click_delay", 0.2}, {"mouse_smooth", false}}));
  keys_->tap("F9");
  const auto id = wait_panel();
  ASSERT_TRUE(id);
  const QRect panel = x11_window_geometry(*id);
  // The action drop-down shows its value right of its label (the hint repeats the word further
  // left): open it and pick the next value, "click", with the keyboard.
  const QRect upper_main(panel.x() + panel.width() / 4, panel.y(), panel.width() * 3 / 4, panel.height() / 2);
  std::vector<QPoint> values;
  // A panel just mapped may not be painted yet: read it again until its text is there.
  pump_until([&] { return !(values = find_words_on_screen(upper_main, "highlight")).empty(); }, 30000);
  ASSERT_FALSE(values.empty()) << "the action drop-down does not show highlight: " << words_on_screen(upper_main);
  const QPoint combo = *std::max_element(values.begin(), values.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
  x11_click(combo.x(), combo.y());
  pump_events(800);
  keys_->tap("Down");
  keys_->tap("Return");
  const QRect combo_text(combo.x() - 80, combo.y() - 16, 200, 32);
  ASSERT_TRUE(pump_until([&] { return find_word_on_screen(combo_text, "click").has_value(); }, 30000))
      << "the drop-down does not show click";
  // The footer's buttons: the lowest eighth of the panel, right of the sidebar (its left quarter).
  const QRect footer(panel.x() + panel.width() / 4, panel.bottom() - panel.height() / 8, panel.width() * 3 / 4,
                     panel.height() / 8);
  const auto save = find_word_on_screen(footer, "Сохранить");
  ASSERT_TRUE(save) << "no save button in the footer";
  x11_click(save->x(), save->y());
  ASSERT_TRUE(pump_until(
      [&] { return json::parse(read_file(home_.file("config.json"))).value("action", "") == "click"; }, 30000))
      << read_file(home_.file("config.json"));
  EXPECT_TRUE(wait_log("статус: 💾 Настройки сохранены", 30)) << log_text();

  // Saving restarted the hotkeys, and they answer: F6 hides the card that the save brought up
  // (over the panel's corner, where the window manager put both).
  ASSERT_TRUE(pump_until([] { return visible_cards().size() == 1; }, 30000));
  keys_->tap("F6");
  ASSERT_TRUE(pump_until([] { return visible_cards().empty(); }, 30000)) << "F6 did not hide the card after saving";

  // The saved panel, as the user's guide shows it (the pointer off it, so that nothing is hovered).
  const QPoint away = outside(panel);
  x11_move_pointer(away.x(), away.y());
  pump_events(800);
  save_doc_shot("panel.png", panel);

  keys_->tap("F9");
  ASSERT_TRUE(panel_gone());
  solve_here();
  EXPECT_TRUE(pump_until([&] { return quiz_->checked(kRight); }, 180000)) << log_text();
  for (size_t i = 0; i < kOptions.size(); ++i) EXPECT_EQ(quiz_->checked(i), i == kRight) << kOptions[i];
}

TEST_F(EndToEnd, QuittingFromThePanelEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(start());
  keys_->tap("F9");
  const auto id = wait_panel();
  ASSERT_TRUE(id);
  // The exit button sits at the foot of the sidebar, the left quarter of the panel.
  const QRect panel = x11_window_geometry(*id);
  const QRect foot(panel.x(), panel.y() + panel.height() / 2, panel.width() / 4, panel.height() / 2);
  std::optional<QPoint> exit_button;
  // A panel just mapped may not be painted yet: read it again until its text is there.
  pump_until([&] { return (exit_button = find_word_on_screen(foot, "Выход")).has_value(); }, 30000);
  ASSERT_TRUE(exit_button) << "no exit button in the sidebar";
  x11_click(exit_button->x(), exit_button->y());
  int status = -1;
  ASSERT_TRUE(app_->wait(60, &status)) << "the program did not end";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(visible_cards().empty());
  EXPECT_TRUE(visible_windows(kPanelTitle).empty());
}

TEST_F(EndToEnd, FirstStartWithoutAKeyOpensTheLoginWindowAndTheTypedKeySignsIn) {
  server_.set_valid_key("K7M2QX");
  server_.set_me({{"balance", 42}, {"name", "Ира"}});
  ASSERT_NO_FATAL_FAILURE(start({{"provider", "orvik"}, {"orvik_api", server_.url("/api/solver")}}));
  std::vector<unsigned long> login;
  ASSERT_TRUE(pump_until([&] { return (login = visible_windows(kLoginTitle)).size() == 1; }, 30000))
      << "no login window";
  pump_events(500);
  save_doc_shot("login.png", x11_window_geometry(login[0]));

  // The first cell has the focus: the key typed in lower case fills the six cells and goes off
  // by itself when the last character is in.
  ASSERT_TRUE(pump_until([&] { return active_window() == login[0]; }, 30000)) << "the login window has no focus";
  for (const char* k : {"k", "7", "m", "2", "q", "x"}) keys_->tap(k);
  EXPECT_TRUE(pump_until([] { return visible_windows(kLoginTitle).empty(); }, 60000)) << "the key did not sign in";
  EXPECT_EQ(json::parse(read_file(home_.file("config.json"))).value("orvik_key", ""), "K7M2QX");

  // Signed in, F8 answers through the service.
  solve_here();
  ASSERT_TRUE(pump_until([&] { return !highlights().empty(); }, 180000))
      << log_text() << "\nunmatched prompts: " << model_->unmatched().size();
  EXPECT_TRUE(united(highlights()).intersects(quiz_->option_rect(kRight)));
}

// ---- the user's own setting: a focused fullscreen page, on each window manager --------------

// The test page fills the screen in a browser that has the focus (kiosk mode or F11). Managers
// stack such a window above "always on top" ones; the card and the highlight must stay over it.
class FullscreenEndToEnd : public EndToEnd {
 protected:
  FullscreenEndToEnd() { fullscreen_ = true; }

  // A click on an empty part of the page, as a user turns to the test: the page takes the focus
  // and the manager raises it.
  void click_page() {
    x11_click(1200, 760);
    ASSERT_TRUE(pump_until([&] { return active_window() == quiz_->id(); }, 30000))
        << "the page never took the focus under " << window_manager_name();
  }
  // What the user sees of a rectangle of the screen.
  static QImage shot(const QRect& r) {
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  }
  // The card is stacked over the page, and the screen shows it there: the page is white, the
  // card dark.
  static bool card_seen_over(unsigned long card, unsigned long page) {
    if (!x11_stacked_above(card, page)) return false;
    const QImage img = shot(x11_window_geometry(card).adjusted(4, 4, -4, -4));
    long white = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) white += qGray(img.pixel(x, y)) > 235;
    return img.width() > 0 && white * 10 < static_cast<long>(img.width()) * img.height();
  }
  // Every highlight window is stacked over the page and its colour is on the screen.
  bool marks_seen_over(unsigned long page) const {
    const auto ids = x11_override_redirect_ids(app_->pid());
    const auto cards = visible_cards();
    long coloured = 0;
    int marks = 0;
    for (unsigned long id : ids) {
      if (std::find(cards.begin(), cards.end(), id) != cards.end()) continue;
      ++marks;
      if (!x11_stacked_above(id, page)) return false;
      const QImage img = shot(x11_window_geometry(id));
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          const QRgb p = img.pixel(x, y);
          coloured += qRed(p) < 150 && qGreen(p) > 150 && qBlue(p) > 150;  // the cyan of the marks
        }
    }
    return marks > 0 && coloured >= 20;
  }
  size_t log_count(const std::string& text) const {
    const std::string log = log_text();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(FullscreenEndToEnd, CardAndMarksStayOverAFocusedFullscreenPage) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(pump_until([&] { return quiz_->frame().width() == 1280; }, 30000)) << "the page is not fullscreen";
  const auto cards = visible_cards();
  ASSERT_EQ(cards.size(), 1u);
  const unsigned long card = cards[0];
  const unsigned long page = quiz_->id();

  ASSERT_NO_FATAL_FAILURE(click_page());
  EXPECT_TRUE(pump_until([&] { return card_seen_over(card, page); }, 10000))
      << "the card is under the focused fullscreen page (" << window_manager_name() << ")";

  // F8 over the question, which stands beside the card: the right option is marked, over the page.
  solve_here();
  ASSERT_NO_FATAL_FAILURE(expect_right_option_marked());
  EXPECT_TRUE(pump_until([&] { return marks_seen_over(page); }, 10000)) << "the marks are under the page";
  EXPECT_TRUE(card_seen_over(card, page));

  // The user clicks the page again, and the browser leaves and re-enters fullscreen.
  ASSERT_NO_FATAL_FAILURE(click_page());
  EXPECT_TRUE(pump_until([&] { return card_seen_over(card, page) && marks_seen_over(page); }, 10000))
      << "a click on the page buried the card or the marks";
  quiz_->toggle_fullscreen();
  ASSERT_NO_FATAL_FAILURE(click_page());
  EXPECT_TRUE(pump_until([&] { return card_seen_over(card, page) && marks_seen_over(page); }, 10000))
      << "the page's return to fullscreen buried the card or the marks";
  // None of it took the keyboard focus from the page.
  EXPECT_EQ(active_window(), page);
  EXPECT_NE(x11_input_focus(), card);

  // The card still works: dragged, it moves; a double click solves; right clicks toggle the panel,
  // a quick second and third one included (the second arrives as a double click).
  const QRect before = x11_window_geometry(card);
  const QPoint grip(before.x() + 60, before.y() + before.height() / 2);
  x11_drag(grip.x(), grip.y(), grip.x() + 30, grip.y() + 90);
  EXPECT_TRUE(pump_until([&] { return x11_window_geometry(card).topLeft() == before.topLeft() + QPoint(30, 90); }, 10000))
      << "the card did not follow the drag";
  const QRect moved = x11_window_geometry(card);
  const QPoint on_card(moved.x() + 60, moved.y() + moved.height() / 2);
  const size_t solves = log_count("===== F8: решаю");
  x11_click(on_card.x(), on_card.y());
  x11_click(on_card.x(), on_card.y());
  EXPECT_TRUE(pump_until([&] { return log_count("===== F8: решаю") > solves; }, 180000)) << "a double click did not solve";
  // i3 holds every new window back while another one is fullscreen (its "popup_during_fullscreen"
  // rule): there the panel exists but is not shown until the page leaves fullscreen.
  const bool held_back = window_manager_name() == "i3";
  const auto panels = [&] {
    if (!held_back) return visible_windows(kPanelTitle).size();
    const auto r = run_process({"xdotool", "search", "--name", "^" + kPanelTitle + "$"}, {}, 10);
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  };
  x11_click(on_card.x(), on_card.y(), 3);
  ASSERT_TRUE(pump_until([&] { return panels() == 1; }, 30000)) << "a right click opened no panel";
  x11_click(on_card.x(), on_card.y(), 3);
  EXPECT_TRUE(pump_until([&] { return panels() == 0; }, 30000)) << "a second right click did not close the panel";
  pump_events(600);  // past the double-click interval
  for (int i = 0; i < 3; ++i) x11_click(on_card.x(), on_card.y(), 3);
  EXPECT_TRUE(pump_until([&] { return panels() == 1; }, 30000)) << "three quick right clicks must leave the panel open";
  pump_events(500);
  EXPECT_EQ(panels(), 1u);
  EXPECT_NE(x11_input_focus(), card);
}

// ---- against our own hosted service -----------------------------------------------------

#ifdef ORVIK_SERVICE_BINARY
// The program as shipped: the hosted provider is our own orvik-service (its own store, its model
// the quiz model). A key made by `admin` signs in, a solve is answered through the service, and
// the balance on the card drops by one, as the service's own record does.
TEST_F(EndToEnd, OwnServiceSignsInAnswersAndTheCardsBalanceDropsByOne) {
  std::map<std::string, std::string> service_env = {
      {"ORVIK_SERVICE_CONFIG", home_.file("no-service-config.json")},
      {"ORVIK_SERVICE_STORE", home_.file("service.db")},
      {"ORVIK_SERVICE_UPSTREAM_URL", server_.url("/v1")},
      {"ORVIK_SERVICE_UPSTREAM_PROTOCOL", "chat"},
      {"ORVIK_SERVICE_UPSTREAM_MODEL", "test"}};
  const auto made = run_process({ORVIK_SERVICE_BINARY, "admin", "create", "--name", "Ира", "--balance", "5"}, service_env, 60);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string key = json::parse(made.out).at("key").get<std::string>();
  ASSERT_EQ(key.size(), 6u);
  const int port = free_port();
  ASSERT_GT(port, 0);
  service_env["ORVIK_SERVICE_LISTEN"] = "127.0.0.1:" + std::to_string(port);
  Child service({ORVIK_SERVICE_BINARY}, service_env);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(pump_until([&] { return run_process({"curl", "-sf", base + "/healthz"}, {}, 5).status == 0; }, 30000))
      << "the service never answered";

  ASSERT_NO_FATAL_FAILURE(start({{"provider", "orvik"}, {"orvik_api", base + "/api/solver/v1"}}));
  std::vector<unsigned long> login;
  ASSERT_TRUE(pump_until([&] { return (login = visible_windows(kLoginTitle)).size() == 1; }, 30000)) << "no login window";
  ASSERT_TRUE(pump_until([&] { return active_window() == login[0]; }, 30000)) << "the login window has no focus";
  for (char c : key) keys_->tap(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(c)))));
  ASSERT_TRUE(pump_until([] { return visible_windows(kLoginTitle).empty(); }, 60000)) << "the key did not sign in\n"
                                                                                        << log_text();
  EXPECT_EQ(json::parse(read_file(home_.file("config.json"))).value("orvik_key", ""), key);

  // The card's header shows the balance the service reported: 5 requests ("запросов").
  // The header line under the program's name, right of the logo.
  const auto card_area = [] {
    const auto cards = visible_cards();
    if (cards.empty()) return QRect();
    const QRect c = x11_window_geometry(cards[0]);
    return QRect(c.x() + 64, c.y() + 30, c.width() / 2, 26);
  };
  ASSERT_TRUE(pump_until([&] { return find_word_on_screen(card_area(), "запросов").has_value(); }, 30000))
      << "the card shows no balance of 5: " << words_on_screen(card_area());

  solve_here();
  ASSERT_TRUE(pump_until([&] { return !highlights().empty(); }, 180000))
      << log_text() << "\nunmatched prompts: " << model_->unmatched().size();
  EXPECT_TRUE(united(highlights()).intersects(quiz_->option_rect(kRight)));
  // One answer, one request taken: 4 ("запроса") on the card and in the service's store.
  EXPECT_TRUE(pump_until([&] { return find_word_on_screen(card_area(), "запроса").has_value(); }, 30000))
      << "the card's balance did not drop to 4";
  const auto shown = run_process({ORVIK_SERVICE_BINARY, "admin", "show"}, service_env, 60, key + "\n");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(json::parse(shown.out).at("balance"), 4);
}
#endif

}  // namespace
