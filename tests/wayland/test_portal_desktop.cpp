// The Wayland backend against the real xdg-desktop-portal front end on a private session bus, with
// our own fake backend behind it (fake_portal.py): hotkeys through GlobalShortcuts, clicks through
// RemoteDesktop, the screen and the pointer through ScreenCast, whose stream a stand-in screen
// sends over a real PipeWire. No compositor is needed: the fake answers without dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/paths.h"
#include "platform/desktop.h"
#include "platform/portal/desktop.h"
#include "platform/portal/screencast.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::PrivateBus;
namespace fs = std::filesystem;

// One bus, portal front end and fake backend for the whole file; the client side is this process.
struct Portals {
  test::TempDir dir;
  std::unique_ptr<PrivateBus> bus;
  std::string log;
  std::unique_ptr<QCoreApplication> app;
  int argc = 1;
  char arg0[8] = "test";
  char* argv[2] = {arg0, nullptr};

  Portals() {
    fs::create_directories(dir.file("portals"));
    fs::copy_file(PrivateBus::fake_portal_file(), dir.file("portals/orviktest.portal"));
    log = dir.file("calls.log");
    fs::create_directories(dir.file("run"));
    ::chmod(dir.file("run").c_str(), 0700);
    bus = std::make_unique<PrivateBus>(dir.path(), std::vector<std::string>{},
                                       std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir.file("run")},
                                                                          // The permission store's database too.
                                                                          {"HOME", dir.path()},
                                                                          {"XDG_DATA_HOME", dir.file("data")}});
    // PipeWire carries the screen streams, and the session manager links them.
    bus->spawn({"sh", "-c", "exec pipewire 2>>" + dir.file("pipewire.log")});
    if (!test::wait_for([&] { return fs::exists(dir.file("run/pipewire-0")); }, 30))
      throw std::runtime_error("PipeWire did not start: " + test::read_file(dir.file("pipewire.log")));
    bus->spawn({"sh", "-c", "exec wireplumber 2>>" + dir.file("wireplumber.log")});
    // A stream is linked only once the session manager is at work: wait for its second client,
    // which it opens when its policy is loaded.
    if (!test::wait_for([&] { return bus->run({"pw-cli", "ls", "Client"}, {}, 10).out.find("WirePlumber [export]") != std::string::npos; }, 30))
      throw std::runtime_error("WirePlumber did not start: " + test::read_file(dir.file("wireplumber.log")));
    test::start_portals(*bus, dir.file("portals"), "orviktest", log);
    // The program folder, where the screen-sharing permission is kept between runs.
    fs::create_directories(dir.file("app"));
    setenv("ORVIK_SOLVER_HOME", dir.file("app").c_str(), 1);
    init_paths();
    // Before Qt's first look at the session bus; and no X server, so clicks start from (0, 0).
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->env().at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
    unsetenv("DISPLAY");
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  std::vector<std::string> calls() const { return test::fake_portal_calls(log); }
  void clear() const { test::write_file(log, ""); }

  // The stand-in screen: a picture of 640 x 400 device pixels, shared over PipeWire with the
  // pointer at the place `cursor` holds. Started once; returns its node.
  QImage picture;
  std::string cursor;
  int node = 0;
  int screen_node() {
    if (node) return node;
    picture = QImage(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 251, y % 241, (x * 7 + y * 3) % 256));
    if (!picture.save(QString::fromStdString(dir.file("screen.png")))) throw std::runtime_error("cannot save the screen");
    cursor = dir.file("cursor.txt");
    test::write_file(cursor, "100 60\n");
    const std::string node_file = dir.file("node.txt");
    bus->spawn({"sh", "-c", std::string("exec ") + ORVIK_FAKE_SCREEN_STREAM + " \"$0\" \"$1\" \"$2\" 2>>" + dir.file("screen.log"),
                dir.file("screen.png"), cursor, node_file});
    if (!test::wait_for([&] { return fs::exists(node_file); }, 30))
      throw std::runtime_error("the screen stream did not start: " + test::read_file(dir.file("screen.log")));
    node = std::stoi(test::read_file(node_file));
    return node;
  }
  // Shares the stand-in screen as the monitor of 320 x 200 at (1280, 0) (so at scale 2), or
  // nothing (width 0).
  void share_screen(int width) {
    const int n = width > 0 ? screen_node() : 0;
    const auto r = bus->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.orviktest",
                             "/org/freedesktop/portal/desktop", "org.orvik.test.FakePortal.SetScreen", "uint32:" + std::to_string(n),
                             "int32:1280", "int32:0", "int32:" + std::to_string(width), "int32:200"});
    if (r.status != 0) throw std::runtime_error("SetScreen failed: " + r.err);
  }
};

Portals* g_portals = nullptr;

Portals& portals() {
  if (!g_portals) g_portals = new Portals();
  return *g_portals;
}

// The bus and its processes end with the test run: a process left behind would keep the output
// pipe open for whoever runs the tests.
class PortalsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_portals;
    g_portals = nullptr;
  }
};
const auto* const g_portals_end = ::testing::AddGlobalTestEnvironment(new PortalsEnd);

bool pump_until(const std::function<bool()>& pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred() && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return pred();
}

class PortalDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      portals().clear();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  std::shared_ptr<Desktop> desktop = make_portal_desktop();
};

TEST_F(PortalDesktopTest, ServicesAreThePortalsTheDesktopOffers) {
  const DesktopServices s = desktop->services();
  EXPECT_EQ(s.hotkeys, "портал GlobalShortcuts");
  EXPECT_EQ(s.clicking, "портал RemoteDesktop");
  EXPECT_EQ(s.no_clicking, "");
  // Screen streams with the pointer as metadata; no Screenshot backend to fall back to.
  EXPECT_EQ(s.capture, "портал ScreenCast");
  EXPECT_EQ(s.pointer, "портал ScreenCast");
  // No screen shared (the desktop's sharing fails): the grab fails, after trying.
  EXPECT_THROW(desktop->capture().grab([](const std::vector<MonitorRect>&) { return size_t{1}; }), std::runtime_error);
  // The front end hands the session's closing on without waiting for it.
  const std::vector<std::string> tried{"cast-select 4 2 -", "cast-start refused", "session-closed"};
  test::wait_for([&] { return portals().calls().size() >= tried.size(); }, 10);
  EXPECT_EQ(portals().calls(), tried);
}

TEST_F(PortalDesktopTest, HotkeysAreBoundWithTheirTriggersAndEachPressFiresItsOwnAction) {
  std::map<std::string, int> fired;
  const auto binding = [&](std::string text, std::vector<std::string> mods, std::string key, std::string id) {
    return HotkeyBinding{text, std::move(mods), std::move(key), [&fired, id] { ++fired[id]; }, id, "действие " + id};
  };
  auto listener = desktop->register_hotkeys({binding("<f8>", {}, "f8", "solve"),
                                             binding("<ctrl>+<shift>+9", {"shift", "ctrl"}, "9", "panel"),
                                             binding("<f7>", {}, "f7", "hide_marks"),
                                             // The same keys again: the later binding wins.
                                             binding("<F8>", {}, "f8", "wrong")});
  auto binds = portals().calls();
  std::sort(binds.begin(), binds.end());
  EXPECT_EQ(binds, (std::vector<std::string>{"bind hide_marks F7", "bind panel CTRL+SHIFT+9", "bind wrong F8"}));

  ASSERT_EQ(test::fake_portal_activate(*portals().bus, "panel"), 1);
  EXPECT_TRUE(pump_until([&] { return fired["panel"] == 1; }, 10000));
  ASSERT_EQ(test::fake_portal_activate(*portals().bus, "wrong"), 1);
  EXPECT_TRUE(pump_until([&] { return fired["wrong"] == 1; }, 10000));
  EXPECT_EQ(fired["solve"], 0);
  EXPECT_EQ(fired["hide_marks"], 0);
  EXPECT_EQ(fired["panel"], 1);

  // Stopped: the desktop's session is closed and the keys do nothing.
  listener->stop();
  EXPECT_TRUE(pump_until([&] { return !portals().calls().empty() && portals().calls().back() == "session-closed"; }, 10000));
  EXPECT_EQ(test::fake_portal_activate(*portals().bus, "panel"), 0);

  // Registered again (settings saved): only the new registration's action runs.
  int again = 0;
  auto second = desktop->register_hotkeys({{"<f9>", {}, "f9", [&again] { ++again; }, "panel", "Настройки"}});
  ASSERT_EQ(test::fake_portal_activate(*portals().bus, "panel"), 1);
  EXPECT_TRUE(pump_until([&] { return again == 1; }, 10000));
  EXPECT_EQ(fired["panel"], 1);
}

TEST_F(PortalDesktopTest, ClicksAskOnceAndMoveFromTheCornerToTheTarget) {
  std::vector<std::string> notices;
  desktop->set_permission_notice([&notices](const std::string& text) { notices.push_back(text); });
  auto first = desktop->pointer();
  EXPECT_EQ(first->position(), std::nullopt);  // a Wayland desktop does not tell it
  EXPECT_TRUE(portals().calls().empty()) << "the desktop was asked before the first click";
  EXPECT_TRUE(notices.empty());
  first->set_position(300, 200);
  first->press(1);
  first->release(1);
  // Another solve's pointer goes on in the same session.
  auto second = desktop->pointer();
  second->set_position(10, 20);
  second->press(3);
  second->release(3);
  // The portal hands pointer events on to the desktop without waiting for it: they reach the
  // stand-in's record a little after our calls return.
  const std::vector<std::string> sent{"start 2", "motion -100000 -100000", "motion 300 200", "button 272 1", "button 272 0",
                                      "motion -100000 -100000", "motion 10 20", "button 273 1", "button 273 0"};
  pump_until([&] { return portals().calls().size() >= sent.size(); }, 10000);
  EXPECT_EQ(portals().calls(), sent);
  // The card told the user once why a dialog may come.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("ℹ ", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].find("мышью"), std::string::npos) << notices[0];
}

TEST_F(PortalDesktopTest, RefusedClicksFailAndSendNothing) {
  ASSERT_EQ(portals().bus->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.orviktest",
                                "/org/freedesktop/portal/desktop", "org.orvik.test.FakePortal.RefuseClicks", "boolean:true"})
                .status,
            0);
  auto p = desktop->pointer();
  EXPECT_THROW(p->set_position(50, 60), std::runtime_error);
  EXPECT_THROW(p->press(1), std::runtime_error);
  portals().bus->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.impl.portal.desktop.orviktest",
                      "/org/freedesktop/portal/desktop", "org.orvik.test.FakePortal.RefuseClicks", "boolean:false"});
  const std::vector<std::string> refused{"start refused", "session-closed", "start refused", "session-closed"};
  pump_until([&] { return portals().calls().size() >= refused.size(); }, 10000);  // closing does not wait
  EXPECT_EQ(portals().calls(), refused);
  // Asked again once the user allows it.
  p->set_position(5, 5);
  pump_until([&] { return portals().calls().back() == "motion 5 5"; }, 10000);
  EXPECT_EQ(portals().calls().back(), "motion 5 5");
}

// The screen a desktop shares: a picture of 640 x 400 device pixels on a monitor of 320 x 200 at
// (1280, 0), so at scale 2, with the pointer in its frames' metadata.
TEST_F(PortalDesktopTest, FramesAndThePointerComeFromTheSharedScreenAndThePermissionIsKept) {
  Portals& p = portals();
  p.share_screen(320);
  const int node = p.node;
  const QImage& picture = p.picture;
  const std::string& cursor = p.cursor;

  std::vector<std::string> notices;
  desktop->set_permission_notice([&notices](const std::string& text) { notices.push_back(text); });
  // Nothing is known of the pointer before the screen is shared.
  EXPECT_EQ(desktop->pointer()->position(), std::nullopt);
  const auto pick_monitor = [](const std::vector<MonitorRect>& list) { return list.size() - 1; };
  const MonitorGrab g = desktop->capture().grab(pick_monitor);
  ASSERT_EQ(g.monitors.size(), 2u);
  for (const MonitorRect& m : g.monitors) EXPECT_EQ(std::tie(m.left, m.top, m.width, m.height), std::make_tuple(1280, 0, 320, 200));
  EXPECT_EQ(g.index, 1u);
  ASSERT_EQ(g.width, 640);
  ASSERT_EQ(g.height, 400);
  size_t wrong = 0;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const unsigned char* px = g.rgb.data() + (static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) * 3;
      const QRgb want = picture.pixel(x, y);
      if (px[0] != qRed(want) || px[1] != qGreen(want) || px[2] != qBlue(want)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u) << "pixels differ from the shared screen";
  // The pointer, in desktop units, and where it moves to.
  auto pointer = desktop->pointer();
  EXPECT_TRUE(test::wait_for([&] { return pointer->position() == std::make_pair(1280 + 50, 30); }, 10));
  test::write_file(cursor, "600 390\n");
  EXPECT_TRUE(test::wait_for([&] { return pointer->position() == std::make_pair(1280 + 300, 195); }, 10));
  // The user was told once why a dialog may come; the permission is kept for the next run, for
  // the user's eyes only.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("какой экран"), std::string::npos) << notices[0];
  const std::string token = path_join(paths().app_dir, "screencast_token");
  struct stat st {};
  ASSERT_EQ(::stat(token.c_str(), &st), 0) << "no restore token kept";
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<std::string> first{"cast-select 4 2 -", "cast-start " + std::to_string(node)};
  EXPECT_EQ(portals().calls(), first);

  // The next run starts with the kept permission: the desktop restores its choice, no notice.
  portals().clear();
  auto next = make_portal_desktop();
  std::vector<std::string> later;
  next->set_permission_notice([&later](const std::string& text) { later.push_back(text); });
  EXPECT_EQ(next->capture().grab(pick_monitor).width, 640);
  EXPECT_EQ(portals().calls(), (std::vector<std::string>{"cast-select 4 2 monitor-" + std::to_string(node),
                                                         "cast-start " + std::to_string(node)}));
  EXPECT_TRUE(later.empty());
  p.share_screen(0);
}

// The desktop shows that the screen is shared while a session is open: it closes after a while
// without grabs and opens again, without asking, at the next one.
TEST_F(PortalDesktopTest, TheSharingEndsWhenIdleAndResumesWithoutAsking) {
  Portals& p = portals();
  p.share_screen(320);
  const std::string token = p.dir.file("idle_token");
  std::vector<std::string> notices;
  auto notice = std::make_shared<PermissionNotice>();
  notice->set([&notices](const std::string& text) { notices.push_back(text); });
  ScreenCast cast(notice, [&token] { return token; }, 0.5);
  const auto pick = [](const std::vector<MonitorRect>& list) { return list.size() - 1; };
  EXPECT_EQ(cast.grab(pick).width, 640);
  EXPECT_TRUE(test::wait_for([&] { return cast.pointer().has_value(); }, 10));
  EXPECT_TRUE(test::wait_for([&] { return !cast.running(); }, 10)) << "the session stays open";
  EXPECT_EQ(cast.pointer(), std::nullopt);
  EXPECT_EQ(cast.grab(pick).width, 640);
  EXPECT_TRUE(cast.running());
  const std::string n = std::to_string(p.node);
  test::wait_for([&] { return p.calls().size() >= 5; }, 10);
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"cast-select 4 2 -", "cast-start " + n, "session-closed",
                                                 "cast-select 4 2 monitor-" + n, "cast-start " + n}));
  EXPECT_EQ(notices.size(), 1u);
  p.share_screen(0);
}

}  // namespace
}  // namespace orvik
