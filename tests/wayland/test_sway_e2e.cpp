// The program in a Wayland session: a headless sway (wlroots) with XWayland, PipeWire,
// xdg-desktop-portal with its wlr backend, and our fake GlobalShortcuts backend (the wlr backend
// has none), all on a private session bus and run as an unprivileged user (sway refuses root).
// A quiz page shows in a native Wayland window; the program runs with its windows on XWayland.
// A solve reads the page through the Screenshot portal; the answer must be marked at the right
// option on a screenshot that grim takes from the compositor, with the card visible above the page.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

#include "support/model_server.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using namespace orvik::test;
namespace fs = std::filesystem;

std::string tail_of(const std::string& path, size_t n = 2000) {
  if (!fs::exists(path)) return "(no " + path + ")";
  const std::string s = read_file(path);
  return s.size() > n ? s.substr(s.size() - n) : s;
}

// Pixels of `area` that differ between two screenshots.
int changed(const QImage& a, const QImage& b, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// Share of `area` that is (nearly) white.
double white_share(const QImage& img, const QRect& area) {
  int white = 0, all = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x, ++all) {
      const QRgb p = img.pixel(x, y);
      if (qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235) ++white;
    }
  return all ? static_cast<double>(white) / all : 0;
}

class SwayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/sway")) GTEST_SKIP() << "sway is not installed (scripts/install-deps.sh installs it)";
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"run", "home", "app", "shots", "portals", "bin"}) fs::create_directories(dir_.file(sub));
    // What the unprivileged user runs is copied here: the build tree may lie in a folder that only
    // root may enter.
    for (const auto& [from, name] : std::vector<std::pair<std::string, std::string>>{
             {app_binary(), "orvik-solver"}, {ORVIK_QUIZ_PAGE, "quiz-page"}, {PrivateBus::fake_portal_script(), "fake_portal.py"}}) {
      fs::copy_file(from, dir_.file("bin/" + name));
      ::chmod(dir_.file("bin/" + name).c_str(), 0755);
    }
    ::chmod(dir_.file("bin").c_str(), 0755);
    ::chmod(dir_.file("run").c_str(), 0700);
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
      // sway refuses to run as root; everything in the session runs as nobody.
      const passwd* pw = ::getpwnam("nobody");
      ASSERT_NE(pw, nullptr);
      for (const char* sub : {"run", "home", "app", "shots", "portals"})
        ASSERT_EQ(::chown(dir_.file(sub).c_str(), pw->pw_uid, pw->pw_gid), 0);
      as_user = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
                 "--clear-groups", "--"};
    }
    run_ = dir_.file("run");
    bus_ = std::make_unique<PrivateBus>(
        run_, as_user,
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run_},
                                           {"HOME", dir_.file("home")},
                                           {"XDG_SESSION_TYPE", "wayland"},
                                           {"XDG_CURRENT_DESKTOP", "sway"},
                                           {"WLR_BACKENDS", "headless"},
                                           {"WLR_RENDERER", "pixman"},
                                           {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                           {"LANG", "ru_RU.UTF-8"}});

    write_file(dir_.file("sway.conf"),
               "output HEADLESS-1 resolution 1280x800 position 0 0\n"
               "xwayland force\n"
               "default_border none\n"
               "for_window [app_id=\"orvik-quiz-page\"] fullscreen enable\n"
               "exec sh -c 'echo \"$WAYLAND_DISPLAY $DISPLAY\" > " + run_ + "/session.env'\n");
    spawn_logged("sway", {"sway", "-c", dir_.file("sway.conf")});
    std::string wl, x;
    const bool up = wait_for([&] {
      if (!fs::exists(run_ + "/session.env")) return false;
      std::istringstream in(read_file(run_ + "/session.env"));
      in >> wl >> x;
      return !wl.empty() && !x.empty();
    }, 30);
    if (!up) GTEST_SKIP() << "sway could not start in this environment:\n" << tail_of(dir_.file("shots/sway.log"));
    bus_->set_env("WAYLAND_DISPLAY", wl);
    bus_->set_env("DISPLAY", x);

    // Screen capture: PipeWire for the wlr backend, which answers Screenshot with grim.
    spawn_logged("pipewire", {"pipewire"});
    // The wlr backend gives up when PipeWire is not there yet, and so does the session manager.
    ASSERT_TRUE(wait_for([&] { return fs::exists(run_ + "/pipewire-0"); }, 30)) << tail_of(dir_.file("shots/pipewire.log"));
    spawn_logged("wireplumber", {"wireplumber"});
    spawn_logged("xdpw", {"/usr/libexec/xdg-desktop-portal-wlr", "--replace"});
    ASSERT_TRUE(bus_->wait_name("org.freedesktop.impl.portal.desktop.wlr", 30)) << tail_of(dir_.file("shots/xdpw.log"));
    // The wlr backend for screenshots only: its screen sharing needs buffers a headless output
    // without a GPU does not offer ("unable to receive a valid format"), so the program would try
    // it and fall back every solve. Screen streams are tested against a stream of our own.
    write_file(dir_.file("portals/wlr.portal"),
               "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
               "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=wlroots;sway;\n");
    // Of the fake backend: GlobalShortcuts, and Access, without which the front end offers no
    // Screenshot (a desktop has it from its GTK or KDE backend). No RemoteDesktop: clicks stay
    // what a wlroots desktop gives, none.
    write_file(dir_.file("portals/orviktest.portal"),
               "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.orviktest\n"
               "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.Access;\nUseIn=sway;\n");
    start_portals(*bus_, dir_.file("portals"), "sway", dir_.file("shots/calls.log"), dir_.file("bin/fake_portal.py"));

    // The page, a native Wayland window.
    spawn_logged("page", {dir_.file("bin/quiz-page"), dir_.file("shots/rects.txt")}, {{"QT_QPA_PLATFORM", "wayland"}});
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_.file("shots/rects.txt")) && fs::file_size(dir_.file("shots/rects.txt")) > 0; }, 30))
        << tail_of(dir_.file("shots/page.log"));
    std::istringstream in(read_file(dir_.file("shots/rects.txt")));
    int l, t, w, h;
    while (in >> l >> t >> w >> h) rects_.emplace_back(l, t, w, h);
    ASSERT_EQ(rects_.size(), 5u);

    server_.set_answer_fn([](const Request& r) { return model_reply_for(r, Quiz{}); });
  }

  void TearDown() override {
    if (app_ && app_->running()) {
      app_->signal(SIGTERM);
      int status = 0;
      app_->wait(10, &status);
    }
    bus_.reset();
  }

  Child& spawn_logged(const std::string& name, std::vector<std::string> argv, const std::map<std::string, std::string>& env = {}) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" 2>>" + dir_.file("shots/" + name + ".log") + " >&2", "sh"});
    return bus_->spawn(argv, env);
  }

  QImage shot(const std::string& name) {
    const std::string file = dir_.file("shots/" + name + ".png");
    const ProcResult r = bus_->run({"grim", file});
    EXPECT_EQ(r.status, 0) << r.err;
    QImage img(QString::fromStdString(file));
    return img.convertToFormat(QImage::Format_RGB32);
  }

  void start_app() {
    const json cfg = {{"provider", "custom"},   {"api_base", server_.url("/v1")}, {"api_type", "chat"},
                      {"model", "test"},        {"show_status", true},            {"highlight_seconds", 600},
                      {"use_knowledge", false}, {"timeout", 60}};
    write_file(dir_.file("app/config.json"), cfg.dump(2));
    ::chmod(dir_.file("app/config.json").c_str(), 0666);
    app_env_ = {{"ORVIK_SOLVER_HOME", dir_.file("app")}, {"ORVIK_SOLVER_BUNDLE", ""}};
    // The single-instance port is one for the whole machine, and a copy that a test elsewhere
    // started may hold it: this copy then only wakes that one and ends. Start again once the port
    // is free, until this copy is the one that runs.
    for (int attempt = 0; attempt < 10; ++attempt) {
      ASSERT_TRUE(wait_for([] { return !test::instance_port_taken(); }, 300)) << "the single-instance port stays taken";
      fs::remove(dir_.file("app/orvik_solver.log"));
      app_ = &spawn_logged("app", {program()}, app_env_);
      ASSERT_TRUE(wait_for([&] { return log_text().find("Горячие клавиши включены") != std::string::npos || !app_->running(); }, 60))
          << log_text() << tail_of(dir_.file("shots/app.log"));
      if (app_->running()) return;
      ASSERT_NE(log_text().find("уже запущен"), std::string::npos) << "the program ended at start:\n" << log_text();
    }
    FAIL() << "another copy kept the single-instance port";
  }

  // The mark: a frame around the option's line and a line under it. Each side of the frame must
  // show on the compositor's screenshot (the strips cross the option's edges; its text does not
  // change). Waits for it; `after` is the last screenshot taken.
  bool marked(const QImage& before, const QRect& right, const std::string& name, QImage& after) {
    const std::vector<std::pair<const char*, QRect>> sides = {
        {"top", QRect(right.left(), right.top() - 10, right.width(), 16)},
        {"bottom", QRect(right.left(), right.bottom() - 6, right.width(), 20)},
        {"left", QRect(right.left() - 12, right.top() + 4, 14, right.height() - 8)},
        {"right", QRect(right.right() - 2, right.top() + 4, 14, right.height() - 8)}};
    const bool all = wait_for([&] {
      after = shot(name);
      for (const auto& [side, area] : sides)
        if (changed(before, after, area) < 20) return false;
      return true;
    }, 30);
    keep_shots();
    for (const auto& [side, area] : sides) EXPECT_GE(changed(before, after, area), 20) << "no mark on the " << side;
    return all;
  }

  size_t count_in_log(const std::string& text) const {
    const std::string log = log_text();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // ORVIK_WAYLAND_SHOTS=DIR keeps the screenshots and logs of the session there, for a look.
  void keep_shots() const {
    const char* to = std::getenv("ORVIK_WAYLAND_SHOTS");
    if (!to || !*to) return;
    fs::create_directories(to);
    fs::copy(dir_.file("shots"), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  std::string program() const { return dir_.file("bin/orvik-solver"); }

  std::string log_text() const {
    return fs::exists(dir_.file("app/orvik_solver.log")) ? read_file(dir_.file("app/orvik_solver.log")) : "";
  }
  bool wait_log(const std::string& text, double seconds) {
    return wait_for([&] { return log_text().find(text) != std::string::npos; }, seconds);
  }

  TempDir dir_;
  std::string run_;
  std::unique_ptr<PrivateBus> bus_;
  std::vector<QRect> rects_;  // question, then the options, in screen coordinates
  ModelServer server_;
  std::map<std::string, std::string> app_env_;
  Child* app_ = nullptr;  // owned by the bus
};

// The program's visible X11 window titled `title`, in desktop coordinates.
std::optional<QRect> x11_window(PrivateBus& bus, const std::string& title) {
  const ProcResult ids = bus.run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, {}, 10);
  std::istringstream in(ids.out);
  std::string id;
  if (!(in >> id)) return std::nullopt;
  const ProcResult g = bus.run({"xdotool", "getwindowgeometry", "--shell", id}, {}, 10);
  std::map<std::string, int> v;
  std::istringstream lines(g.out);
  std::string line;
  while (std::getline(lines, line))
    if (const auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  if (!v.count("WIDTH")) return std::nullopt;
  return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
}

TEST_F(SwayEndToEnd, APortalHotkeyAndTheSolveCommandMarkTheAnswerOnTheNativePageUnderAVisibleCard) {
  const QImage before = shot("before");
  ASSERT_FALSE(before.isNull());
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_NE(log_text().find("рабочий стол wayland: снимок экрана — портал Screenshot, горячие клавиши — портал "
                            "GlobalShortcuts, указатель — нет, клики — нет"),
            std::string::npos)
      << log_text();
  const auto calls = fake_portal_calls(dir_.file("shots/calls.log"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "bind solve F8"), calls.end());

  ASSERT_EQ(fake_portal_activate(*bus_, "solve"), 1);
  ASSERT_TRUE(wait_for([&] { return log_text().find("итог: ") != std::string::npos || log_text().find("❌") != std::string::npos; }, 180));
  ASSERT_EQ(log_text().find("❌"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("подсветка строк: 1"), std::string::npos) << log_text();

  const Quiz quiz;
  const QRect right = rects_[1 + static_cast<size_t>(quiz.right)];
  QImage after;
  ASSERT_TRUE(marked(before, right, "after", after)) << log_text();
  for (size_t i = 0; i < quiz.options.size(); ++i)
    if (i != static_cast<size_t>(quiz.right))
      EXPECT_EQ(changed(before, after, rects_[1 + i].adjusted(0, 6, 0, -6)), 0) << "a mark over " << quiz.options[i];

  // The card: an X11 window on XWayland, above the fullscreen Wayland page.
  const auto card = x11_window(*bus_, "Орвик Solver");
  ASSERT_TRUE(card.has_value()) << "no card window";
  const QRect inner = card->adjusted(6, 6, -6, -6).intersected(after.rect());
  ASSERT_FALSE(inner.isEmpty());
  EXPECT_GT(white_share(before, inner), 0.9) << "the page is not behind the card";
  EXPECT_LT(white_share(after, inner), 0.2) << "the card is not visible over the page";
  // The portal's screenshot file is gone.
  EXPECT_FALSE(fs::exists("/tmp/out.png"));

  // What a desktop's own shortcut runs: the command hands the solve to the running copy.
  const ProcResult cmd = bus_->run({program(), "--solve"}, app_env_, 30);
  EXPECT_EQ(cmd.status, 0) << cmd.err;
  ASSERT_TRUE(wait_for([&] { return count_in_log("итог: ") == 2 || count_in_log("❌") > 0; }, 180)) << log_text();
  ASSERT_EQ(count_in_log("❌"), 0u) << log_text();
  QImage again;
  EXPECT_TRUE(marked(before, right, "after_command", again)) << log_text();
  // Before the first screenshot of the run, and only then, the card said why a dialog may come.
  EXPECT_EQ(count_in_log("статус: ℹ Система может спросить, можно ли Орвик Solver делать снимки экрана"), 1u) << log_text();
}

}  // namespace
}  // namespace orvik
