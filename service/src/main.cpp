// orvik-service: the hosted model service of Orvik Solver.
//
//   orvik-service [--config FILE]             serve (settings: FILE or $ORVIK_SERVICE_CONFIG, then the environment)
//   orvik-service [--config FILE] admin …     administration (see `admin help`)
#include <malloc.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "admin.h"
#include "bot.h"
#include "earning.h"
#include "log.h"
#include "server.h"
#include "settings.h"
#include "store.h"

int main(int argc, char** argv) {
  using namespace orvik::svc;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string config = default_config_path();
  bool config_given = false;
  if (args.size() >= 2 && args[0] == "--config") {
    config = args[1];
    config_given = true;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "orvik-service [--config ФАЙЛ]          запустить сервис\n"
                 "orvik-service [--config ФАЙЛ] admin …  управление ключами\n\n"
              << kAdminUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    std::cout << "orvik-service 1.0.0\n";
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Keep freed memory for reuse. By default every thread's arena hands it back to the kernel after
  // each burst (madvise, then a TLB flush on both cores) and faults it in again for the next one,
  // which under load cost more CPU than the requests themselves.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 32 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  try {
    const Settings settings = load_settings(config, config_given);
    if (!args.empty() && args[0] == "admin") return run_admin(settings, std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty()) {
      std::cerr << "непонятный аргумент " << args[0] << " (секреты в командной строке не принимаются: они идут в файл настроек или окружение)\n";
      return 2;
    }
    use_timezone(settings.timezone);
    Store store(settings.store, settings.db_threads, settings);
    Earnings earnings(settings, store);
    Bot bot(settings, earnings);  // runs only with a bot_token
    bot.start();
    const int rc = run_server(settings, store);
    bot.stop();
    return rc;
  } catch (const std::exception& e) {
    log_line(std::string("✗ ") + e.what());
    return 1;
  }
}
