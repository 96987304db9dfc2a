/*
 * Carries out one administrative command on the key store and prints the outcome as a single JSON
 * line. run_admin opens the store, picks the branch for the first word and lets it fill one JSON
 * value, which is printed only after the branch has finished, so a command that throws leaves
 * standard output empty. Commands about an existing key first call target, which finds the key and
 * takes --id out of the arguments. Failures travel as exceptions to one handler that prints them
 * and returns 1.
 */
#include "admin.h"

#include <ctime>
#include <iostream>
#include <optional>

#include "keys.h"
#include "model/http.h"
#include "store.h"

namespace orvik::svc {

const char* kAdminUsage =
    "orvik-service admin create --name ИМЯ [--balance N]   новый ключ (баланс по умолчанию — подарок gift)\n"
    "orvik-service admin show    [--id N]                  ключ, имя, баланс, заработок за сегодня\n"
    "orvik-service admin grant N [--id N]                  добавить N запросов\n"
    "orvik-service admin take N  [--id N]                  снять N запросов (не ниже нуля)\n"
    "orvik-service admin block   [--id N] | unblock [--id N]\n"
    "orvik-service admin earn ИСТОЧНИК N [--id N]          начислить заработок (trainer, site, chat) в пределах дневного лимита\n"
    "orvik-service admin rules [имя=значение ...]          правила (task, site_reward, site_minutes, rep) и лимиты (cap_trainer, cap_site, cap_chat)\n"
    "Без --id ключ читается из первой строки стандартного ввода (в командной строке ключей не пишут).\n";

namespace {

// Carries a message meant for the operator: run_admin's handler prints the text as it stands.
struct AdminError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be a number: for "12x" stoll reads two of three characters, so the sizes
// differ and control falls to the throw below. Text with no digits and values out of range end
// there too. A minus sign is accepted, so callers that need a positive number check for it
// themselves.
long long to_int(const std::string& s, const char* what) {
  try {
    size_t used = 0;
    const long long v = std::stoll(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  throw AdminError(std::string("нужно целое число: ") + what);
}

json key_json(const KeyInfo& k) {
  return json{{"id", k.id}, {"key", k.key}, {"name", k.name}, {"balance", k.balance}, {"blocked", k.blocked}, {"created_at", k.created_at}};
}

// The key a command is about: --id N, else the key on standard input.
KeyInfo target(Store& store, std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--id") {
      const long long id = to_int(args[i + 1], "--id");
      // Both words go, so that callers can count what is left: "5 --id 7" becomes just "5". That
      // is why grant, take and earn check args.size() only after calling target.
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      auto k = store.find_id(id);
      if (!k) throw AdminError("нет ключа с id " + std::to_string(id));
      return *k;
    }
  }
  std::string line;
  std::getline(std::cin, line);
  const std::string key = normalize_key(line);
  auto k = store.find_key(key);
  // The message names the key by its tag, so the key that was typed does not end up on the screen
  // or in a log.
  if (!k) throw AdminError("нет такого ключа (ключ#" + key_tag(key) + ")");
  return *k;
}

}  // namespace

int run_admin(const Settings& settings, const std::vector<std::string>& all) {
  // Answered before the store is opened, so help works without one. A missing command is a usage
  // error (2), a request for help is not (0).
  if (all.empty() || all[0] == "help" || all[0] == "--help") {
    std::cout << kAdminUsage;
    return all.empty() ? 2 : 0;
  }
  try {
    use_timezone(settings.timezone);
    Store store(settings.store, 1, settings);
    const std::string cmd = all[0];
    std::vector<std::string> args(all.begin() + 1, all.end());
    const long long now = static_cast<long long>(std::time(nullptr));
    json out;
    if (cmd == "create") {
      std::string name;
      // Optional, so that "--balance 0" makes a key with nothing on it, while leaving the option
      // out gives settings.gift.
      std::optional<long long> balance;
      for (size_t i = 0; i < args.size(); ++i) {
        // An option that comes last has no value to take; it fails the size test and is reported
        // as an argument not understood.
        if (args[i] == "--name" && i + 1 < args.size()) name = args[++i];
        else if (args[i] == "--balance" && i + 1 < args.size()) balance = to_int(args[++i], "--balance");
        else throw AdminError("непонятный аргумент " + args[i]);
      }
      if (name.empty()) throw AdminError("нужно --name");
      out = key_json(store.create_key(name, balance.value_or(settings.gift), now));
    } else if (cmd == "show") {
      const KeyInfo k = target(store, args);
      out = key_json(k);
      json today = json::object();
      for (const auto& [src, f] : store.today(k.id, day_of(now))) today[src] = {{"got", f.got}, {"cap", f.cap}};
      out["today"] = today;
    } else if (cmd == "grant" || cmd == "take") {
      const KeyInfo k = target(store, args);
      if (args.size() != 1) throw AdminError("нужно число запросов");
      const long long n = to_int(args[0], "число запросов");
      if (n <= 0) throw AdminError("число запросов должно быть больше нуля");
      // One call serves both commands: "take 5" passes -5. An empty result means the change was
      // refused, and the message then quotes the balance read just before it.
      const auto b = store.adjust(k.id, cmd == "grant" ? n : -n, cmd, now);
      if (!b) throw AdminError("на балансе только " + std::to_string(k.balance) + ": ниже нуля нельзя");
      // k was read before the change, so the key is read again to print the new balance.
      out = key_json(*store.find_id(k.id));
    } else if (cmd == "block" || cmd == "unblock") {
      const KeyInfo k = target(store, args);
      store.set_blocked(k.id, cmd == "block");
      out = key_json(*store.find_id(k.id));
    } else if (cmd == "earn") {
      const KeyInfo k = target(store, args);
      if (args.size() != 2) throw AdminError("нужно: earn ИСТОЧНИК N");
      const long long got = store.earn(k.id, args[0], to_int(args[1], "N"), day_of(now), now);
      out = key_json(*store.find_id(k.id));
      out["credited"] = got;
    } else if (cmd == "rules") {
      const auto known = store.rules();
      for (const auto& a : args) {
        const auto eq = a.find('=');
        if (eq == std::string::npos) throw AdminError("нужно имя=значение: " + a);
        const std::string name = a.substr(0, eq);
        if (!known.count(name)) throw AdminError("неизвестное правило " + name);
        const long long v = to_int(a.substr(eq + 1), name.c_str());
        if (v < 0) throw AdminError("правило не может быть меньше нуля: " + name);
        store.set_rule(name, v);
      }
      // Read afresh instead of reusing known, which was taken before the changes. With no
      // name=value pairs the command simply lists the rules.
      out = json::object();
      for (const auto& [name, v] : store.rules()) out[name] = v;
    } else {
      std::cerr << "неизвестная команда " << cmd << "\n" << kAdminUsage;
      return 2;
    }
    std::cout << json_wire(out) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "✗ " << e.what() << "\n";
    return 1;
  }
}

}  // namespace orvik::svc
