// The Wayland backend against the real xdg-desktop-portal front end on a private session bus, with
// our own fake backend behind it (fake_portal.py): hotkeys through GlobalShortcuts, clicks through
// RemoteDesktop. No compositor is needed: the fake answers without dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/desktop.h"
#include "platform/portal/desktop.h"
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
    bus = std::make_unique<PrivateBus>(dir.path());
    test::start_portals(*bus, dir.file("portals"), "orviktest", log);
    // Before Qt's first look at the session bus; and no X server, so clicks start from (0, 0).
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->env().at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
    unsetenv("DISPLAY");
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  std::vector<std::string> calls() const { return test::fake_portal_calls(log); }
  void clear() const { test::write_file(log, ""); }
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
  // This desktop has no Screenshot backend and nothing tells the pointer position.
  EXPECT_EQ(s.capture, "");
  EXPECT_EQ(s.pointer, "");
  EXPECT_THROW(desktop->capture().grab([](const std::vector<MonitorRect>&) { return size_t{1}; }), std::runtime_error);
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

}  // namespace
}  // namespace orvik
