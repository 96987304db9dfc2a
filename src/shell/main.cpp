// Orvik Solver: entry point. Headless subcommands run without a window and without the
// single-instance port; a plain start takes the port, or wakes the copy that holds it. The
// commands --solve, --wrong, --hide, --card and --settings only hand their word to the running
// copy: they are what a desktop's own keyboard shortcuts run where no global key can be grabbed.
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

// Exit status of a command that found no running copy, and of one the running copy did not take.
constexpr int EXIT_NOT_RUNNING = 3;
constexpr int EXIT_NOT_DELIVERED = 1;

const char HELP[] =
    "Орвик Solver — помощник для тестов с выбором ответа на экране.\n"
    "\n"
    "  orvik-solver              запустить программу; если она уже запущена — показать её карточку\n"
    "\n"
    "Команды для запущенной программы (их назначают на клавиши в настройках рабочего стола):\n"
    "  orvik-solver --solve      решить вопрос под указателем (как F8)\n"
    "  orvik-solver --wrong      последний ответ неверный: забыть его (как F5)\n"
    "  orvik-solver --hide       убрать подсветку ответа (как F7)\n"
    "  orvik-solver --card       спрятать или показать карточку (как F6)\n"
    "  orvik-solver --settings   открыть настройки (как Ctrl+Shift+9)\n"
    "  Команда передаётся уже запущенной копии и сразу завершается; окон она не открывает.\n"
    "  Код выхода: 0 — команда передана, 3 — Орвик Solver не запущен,\n"
    "  1 — запущенная копия не ответила.\n"
    "\n"
    "Без окон:\n"
    "  orvik-solver ocr --image ФАЙЛ [--ratio R]\n"
    "  orvik-solver solve --image ФАЙЛ [--pointer X,Y] [--ratio R]\n"
    "  orvik-solver kb ЗАПРОС...\n"
    "  orvik-solver --version\n"
    "  orvik-solver --help\n";

// The message word of a command option ("--solve" → "solve"), or nothing for any other argument.
const char* command_word(const std::string& arg) {
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return nullptr;
  for (const auto& m : orvik::INSTANCE_MESSAGES)
    if (arg.compare(2, std::string::npos, m.word) == 0 && std::strcmp(m.word, "show") != 0) return m.word;
  return nullptr;
}

// Hands one command to the running copy; takes no lock and opens no window.
int send_command(const std::string& arg, const char* word) {
  switch (orvik::send_to_running_copy(word)) {
    case orvik::SendResult::Delivered:
      return 0;
    case orvik::SendResult::NotRunning:
      std::fprintf(stderr, "Орвик Solver не запущен: команду %s некому передать. Сначала запустите orvik-solver.\n",
                   arg.c_str());
      return EXIT_NOT_RUNNING;
    case orvik::SendResult::Failed:
      break;
  }
  std::fprintf(stderr, "Орвик Solver не принял команду %s: порт 127.0.0.1:%d не ответил.\n", arg.c_str(),
               orvik::INSTANCE_PORT);
  return EXIT_NOT_DELIVERED;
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
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(HELP, stdout);
    return 0;
  }
  if (const char* word = command_word(cmd); word != nullptr && argc == 2) return send_command(cmd, word);
  if (cmd == "ocr" || cmd == "solve" || cmd == "kb") {
    const int rc = run_headless(argc, argv, cmd);
    std::fflush(stdout);
    std::_Exit(rc);  // worker threads may still run; static destruction must not race them
  }
  if (!cmd.empty()) {
    std::fprintf(stderr,
                 "usage: orvik-solver [--solve | --wrong | --hide | --card | --settings | --version | --help | ocr ... | "
                 "solve ... | kb QUERY...]\n");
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
