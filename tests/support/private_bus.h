#pragma once
// A private D-Bus session bus and the processes that serve on it (portal front end and backends,
// PipeWire, a compositor), each a Child that ends with the bus. For the Wayland tests.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvik::test {

class PrivateBus {
 public:
  // The bus listens on `dir`/bus. `as_user`: a command prefix that runs every process as another
  // user (empty: as ourselves). `env`: added to the environment of every process.
  PrivateBus(const std::string& dir, std::vector<std::string> as_user = {}, std::map<std::string, std::string> env = {});
  ~PrivateBus();  // asks the processes to end, latest first, then stops the bus
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The environment of the processes on this bus, DBUS_SESSION_BUS_ADDRESS included.
  std::map<std::string, std::string> env() const;
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  // Starts a process on the bus (as the bus's user), with `extra` added to env().
  Child& spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& extra = {});
  // Runs a command on the bus to its end (as the bus's user).
  ProcResult run(std::vector<std::string> argv, const std::map<std::string, std::string>& extra = {}, double timeout_s = 30);
  // Waits up to `seconds` until `name` has an owner on the bus.
  bool wait_name(const std::string& name, double seconds);

  // The path of the test backend of the portals (tests/wayland/fake_portal.py) and its .portal file.
  static std::string fake_portal_script();
  static std::string fake_portal_file();

 private:
  std::vector<std::string> as_user_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> daemon_;
  std::vector<std::unique_ptr<Child>> children_;
};

// Starts our fake portal backend (logging to `log`) and then the real xdg-desktop-portal front
// end, which finds the backends through the .portal files in `portal_dir` for `desktop`. Throws
// std::runtime_error when either does not come up. `script`: the fake backend's file.
void start_portals(PrivateBus& bus, const std::string& portal_dir, const std::string& desktop, const std::string& log,
                   const std::string& script = PrivateBus::fake_portal_script());

// The lines the fake backend logged (see fake_portal.py).
std::vector<std::string> fake_portal_calls(const std::string& log);
// Presses shortcut `id` through the fake backend; returns how many sessions it was sent to.
int fake_portal_activate(PrivateBus& bus, const std::string& id);

}  // namespace orvik::test
