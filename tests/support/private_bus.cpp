/*
 * Runs a D-Bus daemon of its own and starts other processes with its address in their environment.
 * Commands, including the dbus-send calls that ask whether a name is owned, go through the same
 * user prefix and environment as the long-running children. Portal start-up is built on this: each
 * service must own its name before the next step goes on.
 */
#include "support/private_bus.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace orvik::test {

namespace fs = std::filesystem;

namespace {
// Serves both as the name to wait for at start-up and as the destination of Activate, so the
// backend script must claim exactly this name.
const std::string FAKE_NAME = "org.freedesktop.impl.portal.desktop.orviktest";

std::vector<std::string> with_prefix(const std::vector<std::string>& prefix, std::vector<std::string> argv) {
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

// Asks politely first and gives the child 5 seconds. After a SIGKILL it is not waited for here;
// the Child's destructor reaps it.
void end_child(Child& c) {
  if (!c.running()) return;
  c.signal(SIGTERM);
  int status = 0;
  if (!c.wait(5, &status)) c.signal(SIGKILL);
}
}  // namespace

PrivateBus::PrivateBus(const std::string& dir, std::vector<std::string> as_user, std::map<std::string, std::string> env)
    : as_user_(std::move(as_user)), env_(std::move(env)) {
  const std::string socket = dir + "/bus";
  // Set after the caller's variables are stored, so it replaces a bus address among them.
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket;
  daemon_ = std::make_unique<Child>(
      with_prefix(as_user_, {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}), env_);
  // If this throws, the destructor of PrivateBus does not run, but the daemon_ member is still
  // destroyed and kills the daemon.
  if (!wait_name("org.freedesktop.DBus", 20)) throw std::runtime_error("the private D-Bus session did not start");
}

PrivateBus::~PrivateBus() {
  // The daemon goes last, so the processes still have their bus while they shut down. Clearing the
  // list reaps those that had to be killed.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) end_child(**it);
  children_.clear();
  end_child(*daemon_);
}

std::map<std::string, std::string> PrivateBus::env() const { return env_; }

Child& PrivateBus::spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& extra) {
  auto env = env_;
  for (const auto& [k, v] : extra) env[k] = v;
  children_.push_back(std::make_unique<Child>(with_prefix(as_user_, std::move(argv)), env));
  // The vector holds pointers, so this reference stays valid when later spawns make it grow, until
  // the bus is destroyed.
  return *children_.back();
}

ProcResult PrivateBus::run(std::vector<std::string> argv, const std::map<std::string, std::string>& extra, double timeout_s) {
  auto env = env_;
  for (const auto& [k, v] : extra) env[k] = v;
  return run_process(with_prefix(as_user_, std::move(argv)), env, timeout_s);
}

bool PrivateBus::wait_name(const std::string& name, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Asks at least once, even with a wait of 0 seconds. A failed dbus-send counts as "not yet",
  // which covers a daemon whose socket does not exist so far.
  do {
    const ProcResult r = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                             {}, 10);
    if (r.status == 0 && r.out.find("boolean true") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string PrivateBus::fake_portal_script() {
  // Goes from tests/data up to tests and down to wayland. ORVIK_TEST_DATA must have no trailing
  // slash, or parent_path would only strip that.
  return (fs::path(ORVIK_TEST_DATA).parent_path() / "wayland" / "fake_portal.py").string();
}

std::string PrivateBus::fake_portal_file() {
  return (fs::path(ORVIK_TEST_DATA).parent_path() / "wayland" / "orviktest.portal").string();
}

void start_portals(PrivateBus& bus, const std::string& portal_dir, const std::string& desktop, const std::string& log,
                   const std::string& script) {
  bus.spawn({"/usr/bin/python3", script}, {{"FAKE_PORTAL_LOG", log}});
  // The backend must be on the bus before the front end starts and looks for it.
  if (!bus.wait_name(FAKE_NAME, 30)) throw std::runtime_error("the fake portal backend did not start");
  bus.spawn({"/usr/libexec/xdg-desktop-portal", "--replace"},
            {{"XDG_DESKTOP_PORTAL_DIR", portal_dir}, {"XDG_CURRENT_DESKTOP", desktop}});
  if (!bus.wait_name("org.freedesktop.portal.Desktop", 30)) throw std::runtime_error("xdg-desktop-portal did not start");
}

std::vector<std::string> fake_portal_calls(const std::string& log) {
  std::vector<std::string> out;
  // No log file yet means no calls, not an error.
  if (!fs::exists(log)) return out;
  std::istringstream in(read_file(log));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

int fake_portal_activate(PrivateBus& bus, const std::string& id) {
  const ProcResult r = bus.run({"dbus-send", "--session", "--print-reply", "--dest=" + FAKE_NAME,
                                "/org/freedesktop/portal/desktop", "org.orvik.test.FakePortal.Activate", "string:" + id});
  if (r.status != 0) throw std::runtime_error("Activate failed: " + r.err);
  const auto at = r.out.find("uint32 ");
  // The reply prints the count as, for example, "uint32 2"; 7 skips the type and the space. A
  // reply without such a value counts as 0.
  return at == std::string::npos ? 0 : std::stoi(r.out.substr(at + 7));
}

}  // namespace orvik::test
