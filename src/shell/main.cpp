// Orvik Solver: entry point. Headless subcommands run without a window and without the
// single-instance port; a plain start takes the port, or wakes the copy that holds it.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "app/commands.h"
#include "app/log.h"
#include "app/numbers.h"
#include "app/paths.h"
#include "shell/app_shell.h"
#include "app/single_instance.h"
#include "build_info.h"

namespace {
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char b = 1;
  const ssize_t r = ::write(g_signal_pipe[1], &b, 1);
  (void)r;
}

int run_headless(int argc, char** argv, const std::string& cmd) {
  orvik::set_log_console_fd(STDERR_FILENO);
  QCoreApplication core(argc, argv);
  orvik::keep_c_numeric_locale();  // Qt has just applied the user's locale to the C library
  orvik::Args args(argv + 2, argv + argc);
  if (cmd == "ocr") return orvik::cmd_ocr(args);
  if (cmd == "solve") return orvik::cmd_solve(args);
  return orvik::cmd_kb(args);
}
}  // namespace

int main(int argc, char** argv) {
  orvik::init_paths();
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--version" || cmd == "-v") {
    std::printf("orvik-solver %s\n", orvik::build::kVersion);
    return 0;
  }
  if (cmd == "ocr" || cmd == "solve" || cmd == "kb") {
    const int rc = run_headless(argc, argv, cmd);
    std::fflush(stdout);
    std::_Exit(rc);  // worker threads may still run; static destruction must not race them
  }
  if (!cmd.empty()) {
    std::fprintf(stderr, "usage: orvik-solver [--version | ocr ... | solve ... | kb QUERY...]\n");
    return 2;
  }

  const auto lock = orvik::single_instance();
  if (!lock) {
    orvik::log("Орвик Solver уже запущен — показываю карточку в уже открытой копии");
    orvik::poke_running_copy();
    return 0;
  }
  const auto& p = orvik::paths();
  orvik::log(std::string("Орвик Solver запущен") + (p.frozen ? " (приложение)" : "") + ". Настройки: " + p.cfg_path +
             ". Лог: " + p.log_path);

  // Our own sizes are scaled by UI_SCALE; Qt's device-pixel scaling must not stack on top.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // On Wayland our windows go through XWayland, where they can place themselves and stay on top.
  orvik::prefer_x11_windows();
  QApplication qapp(argc, argv);
  orvik::keep_c_numeric_locale();  // Qt has just applied the user's locale to the C library
  QApplication::setQuitOnLastWindowClosed(false);
  // The shell is never destroyed: the process ends right after the event loop, while detached
  // workers (solve, warm-up, loader) may still hold references into it.
  auto* app = new orvik::App();
  // SIGTERM and SIGINT end the program the same way as its exit button.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
      char b;
      const ssize_t r = ::read(g_signal_pipe[0], &b, 1);
      (void)r;
      app->quit();
    });
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
  }
  orvik::listen_pokes(*lock, app->q);
  const int rc = app->run();
  std::fflush(stdout);
  // Background threads (warm-up, loader, listeners) never hold the process open, and static
  // destructors must not run under them.
  std::_Exit(rc);
}
