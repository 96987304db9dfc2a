/*
 * Grants requests to keys for a "+" in a chat, for time on the site page and for tasks reported by
 * a training site. The HTTP handlers check credentials and fields, then call Earnings, whose
 * methods work inside store transactions and credit through earn_in. Chat and trainer credits pass
 * through event_in first, which remembers event ids so that a repeat pays nothing more. Presence
 * is one row per key, holding the time counted so far and the last accepted report. The Earnings
 * constructor creates the tables the other methods use.
 */
#include "earning.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "keys.h"
#include "log.h"
#include "store.h"
#include "model/http.h"

namespace orvik::svc {

namespace {

using json = nlohmann::json;

// The earning tables grow like the store's schema: entries are only ever added at the end. They
// keep a version table of their own, so the store's migrations stay untouched.
const std::vector<std::string> kEarningMigrations = {
    R"(CREATE UNIQUE INDEX IF NOT EXISTS keys_telegram ON keys(telegram_id);
       CREATE TABLE earn_events (
         id TEXT PRIMARY KEY,
         key_id BIGINT NOT NULL REFERENCES keys(id),
         source TEXT NOT NULL,
         credited BIGINT NOT NULL,
         at BIGINT NOT NULL);
       CREATE TABLE site_presence (
         key_id BIGINT PRIMARY KEY REFERENCES keys(id),
         day TEXT NOT NULL,
         counted_ms BIGINT NOT NULL,
         last_ms BIGINT NOT NULL))",
};

long long num(const std::optional<std::string>& v) { return v ? std::stoll(*v) : 0; }
std::string str(long long v) { return std::to_string(v); }


// key_row reads these columns by position, so both change together. The trailing space lets
// callers append their WHERE clause directly.
const char* kKeyColumns = "SELECT id, key, name, balance, blocked, created_at FROM keys ";

KeyInfo key_row(const Row& r) {
  KeyInfo k;
  k.id = num(r[0]);
  k.key = r[1].value_or("");
  k.name = r[2].value_or("");
  k.balance = num(r[3]);
  k.blocked = num(r[4]) != 0;
  k.created_at = num(r[5]);
  return k;
}

std::optional<KeyInfo> telegram_key(SqlTx& tx, const std::string& user) {
  const Rows r = tx.query(std::string(kKeyColumns) + "WHERE telegram_id = $1", {user});
  if (r.empty()) return std::nullopt;
  return key_row(r[0]);
}

std::optional<KeyInfo> key_by_id(SqlTx& tx, long long id) {
  const Rows r = tx.query(std::string(kKeyColumns) + "WHERE id = $1", {str(id)});
  if (r.empty()) return std::nullopt;
  return key_row(r[0]);
}

// A row in the rules table overrides the configured value. Without one, "cap_chat" is looked up as
// "chat" in caps. An unknown name gives 0, which for a cap means its source credits nothing.
long long rule_in(SqlTx& tx, const Settings& s, const std::string& name) {
  const Rows r = tx.query("SELECT value FROM rules WHERE name = $1", {name});
  if (!r.empty()) return num(r[0][0]);
  if (name.rfind("cap_", 0) == 0) {
    auto it = s.caps.find(name.substr(4));
    return it == s.caps.end() ? 0 : it->second;
  }
  auto it = s.rules.find(name);
  return it == s.rules.end() ? 0 : it->second;
}

// Credits up to today's cap of `source`; the one way requests are earned. Locks the key's row
// first, so concurrent credits of one key (PostgreSQL, several instances) never pass the cap.
long long earn_in(SqlTx& tx, const Settings& s, long long key_id, const std::string& source, long long amount,
                  long long now) {
  // The no-op write is what takes the lock; it has to precede the read of the day's figure, or two
  // credits could both see the same remaining room.
  tx.query("UPDATE keys SET balance = balance WHERE id = $1", {str(key_id)});
  if (amount <= 0) return 0;
  const std::string day = day_of(now);
  const long long cap = rule_in(tx, s, "cap_" + source);
  const Rows g = tx.query("SELECT got FROM earnings WHERE key_id = $1 AND day = $2 AND source = $3",
                          {str(key_id), day, source});
  const long long got = g.empty() ? 0 : num(g[0][0]);
  // With a cap of 20 and 15 already got, an amount of 10 credits 5. If the cap was lowered below
  // what was got, the difference is negative and the outer max turns it into 0.
  const long long credited = std::max(0LL, std::min(amount, cap - got));
  if (credited == 0) return 0;
  tx.query("INSERT INTO earnings (key_id, day, source, got) VALUES ($1, $2, $3, $4) "
           "ON CONFLICT (key_id, day, source) DO UPDATE SET got = earnings.got + excluded.got",
           {str(key_id), day, source, str(credited)});
  tx.query("UPDATE keys SET balance = balance + $2 WHERE id = $1", {str(key_id), str(credited)});
  tx.query("INSERT INTO ledger (key_id, delta, reason, at) VALUES ($1, $2, $3, $4)",
           {str(key_id), str(credited), "earn:" + source, str(now)});
  return credited;
}

// Records an event once and credits it; a repeat gives back the first result.
CreditResult event_in(SqlTx& tx, const Settings& s, const std::string& event_id, long long key_id,
                      const std::string& source, long long amount, long long now) {
  CreditResult res;
  // A first result of 0, as when the cap was already full, is stored too, so the same event sent
  // on another day still credits nothing. If two instances both find no row, the primary key
  // rejects the later insert and the callers run the transaction again.
  const Rows seen = tx.query("SELECT credited FROM earn_events WHERE id = $1", {event_id});
  if (!seen.empty()) {
    res.duplicate = true;
    res.credited = num(seen[0][0]);
  } else {
    res.credited = earn_in(tx, s, key_id, source, amount, now);
    tx.query("INSERT INTO earn_events (id, key_id, source, credited, at) VALUES ($1, $2, $3, $4, $5)",
             {event_id, str(key_id), source, str(res.credited), str(now)});
  }
  const auto k = key_by_id(tx, key_id);
  res.balance = k ? k->balance : 0;
  return res;
}

// A key for a Telegram user who has none: a fresh key with the gift, bound to the user.
KeyInfo new_telegram_key(SqlTx& tx, const Settings& s, const std::string& user, const std::string& name, long long now) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::string key = make_key();
    // A collision of the random key is told apart from a second account of the user by looking first.
    if (!tx.query("SELECT id FROM keys WHERE key_hash = $1", {key_hash(key)}).empty()) continue;
    const Rows r = tx.query(
        "INSERT INTO keys (key, key_hash, name, balance, blocked, created_at, telegram_id) "
        "VALUES ($1, $2, $3, $4, 0, $5, $6) RETURNING id",
        {key, key_hash(key), name, str(s.gift), str(now), user});
    KeyInfo k{num(r[0][0]), key, name, s.gift, false, now};
    if (s.gift > 0)
      tx.query("INSERT INTO ledger (key_id, delta, reason, at) VALUES ($1, $2, 'gift', $3)", {str(k.id), str(s.gift), str(now)});
    return k;
  }
  throw std::runtime_error("не удалось подобрать свободный ключ");
}

}  // namespace

// The last digit picks the form unless the last two fall in 11 to 14: 21 gives one, 22 gives few,
// while 11, 12 and 112 give many. The sign is dropped first, so -1 reads like 1.
std::string plural_ru(long long n, const std::string& one, const std::string& few, const std::string& many) {
  const long long a = n < 0 ? -n : n;
  const long long d = a % 10, h = a % 100;
  if (d == 1 && h != 11) return one;
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
  return many;
}

Earnings::Earnings(const Settings& settings, Store& store) : settings_(settings), store_(store) {
  const bool pg = store_.kind() == "postgresql";
  store_.sql().transact([&](SqlTx& tx) {
    // Several instances may start against one PostgreSQL database; the lock makes them migrate one
    // after another and is released when the transaction ends.
    if (pg) tx.query("SELECT pg_advisory_xact_lock(7414022)");
    tx.query("CREATE TABLE IF NOT EXISTS earning_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
    // The highest version equals the number of migrations applied, so it is also the index of the
    // next one: an empty table gives 0, and version 1 skips the first entry.
    const long long have = num(tx.query("SELECT COALESCE(MAX(version), 0) FROM earning_migrations")[0][0]);
    for (size_t i = static_cast<size_t>(have); i < kEarningMigrations.size(); ++i) {
      for (const auto& stmt : split_statements(kEarningMigrations[i])) tx.query(stmt);
      tx.query("INSERT INTO earning_migrations (version, applied_at) VALUES ($1, $2)",
               {str(static_cast<long long>(i + 1)), str(std::time(nullptr))});
    }
  });
}

std::optional<KeyInfo> Earnings::key_of_telegram(const std::string& user) {
  std::optional<KeyInfo> k;
  store_.sql().transact([&](SqlTx& tx) { k = telegram_key(tx, user); });
  return k;
}

BotUser Earnings::key_for_telegram(const std::string& user, const std::string& name, long long now) {
  BotUser out;
  store_.sql().transact([&](SqlTx& tx) {
    out = BotUser{};
    if (auto k = telegram_key(tx, user)) {
      out.key = *k;
      return;
    }
    out.key = new_telegram_key(tx, settings_, user, name, now);
    out.created = true;
  });
  return out;
}

// The update changes only the key and its hash, so a unique violation can only mean a taken key,
// and another is drawn without the look-up that new_telegram_key needs.
std::optional<KeyInfo> Earnings::replace_key(const std::string& user) {
  std::optional<KeyInfo> out;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::string key = make_key();
    try {
      store_.sql().transact([&](SqlTx& tx) {
        out.reset();
        // The row keeps its id, and with it everything that refers to the id. A user without an
        // account matches no row and gets nullopt.
        const Rows r = tx.query("UPDATE keys SET key = $1, key_hash = $2 WHERE telegram_id = $3 RETURNING id",
                                {key, key_hash(key), user});
        if (!r.empty()) out = key_by_id(tx, num(r[0][0]));
      });
      return out;
    } catch (const UniqueViolation&) {
      // That key belongs to someone else: draw another.
    }
  }
  throw std::runtime_error("не удалось подобрать свободный ключ");
}

long long Earnings::reputation(const std::string& chat, const std::string& message, const std::string& giver,
                               const std::string& receiver, const std::string& receiver_name, long long now,
                               bool* duplicate) {
  // Returns before any account is made and leaves *duplicate as the caller set it.
  if (giver == receiver) return 0;
  const std::string event = "chat:" + chat + ":" + message + ":" + giver + ":" + receiver;
  CreditResult res;
  for (int attempt = 0;; ++attempt) {
    // The violation can come from the event id or from another instance creating the receiver's
    // account; on the second pass the look-ups find both.
    try {
      store_.sql().transact([&](SqlTx& tx) {
        // The author gets an account on their first "+", so nothing earned is lost; /solver then
        // hands them this key.
        auto k = telegram_key(tx, receiver);
        if (!k) k = new_telegram_key(tx, settings_, receiver, receiver_name, now);
        res = event_in(tx, settings_, event, k->id, "chat", rule_in(tx, settings_, "rep"), now);
      });
      break;
    } catch (const UniqueViolation&) {
      if (attempt > 0) throw;  // the same "+" counted by another instance just now: look again
    }
  }
  if (duplicate) *duplicate = res.duplicate;
  // event_in reports what the first "+" earned; a repeat adds nothing now, so the caller gets 0.
  return res.duplicate ? 0 : res.credited;
}

CreditResult Earnings::credit(const std::string& event_id, long long key_id, const std::string& source, long long amount,
                              long long now) {
  CreditResult res;
  for (int attempt = 0;; ++attempt) {
    try {
      store_.sql().transact([&](SqlTx& tx) { res = event_in(tx, settings_, source + ":" + event_id, key_id, source, amount, now); });
      return res;
    } catch (const UniqueViolation&) {
      // After the first violation another pass finds the recorded event and returns it as a
      // duplicate; a second violation goes to the caller.
      if (attempt > 0) throw;
    }
  }
}

long long Earnings::site_period_ms() {
  const auto r = rules();
  // Without a site_minutes rule the period is 10 minutes, and a rule below 1 counts as 1. The
  // length of a minute is itself a setting: with 60 seconds, 10 minutes give 600000 ms.
  const long long minutes = r.count("site_minutes") ? r.at("site_minutes") : 10;
  return std::max(1LL, minutes) * settings_.site_minute_seconds * 1000LL;
}

BeatResult Earnings::site_beat(long long key_id, long long now_ms) {
  // Presence is the time between accepted reports. A report sooner than half the beat after the
  // previous one (a second tab, a script) counts nothing, and one after a silence longer than two
  // and a half beats (page hidden or closed) starts a new stretch without counting the silence.
  // Summed over any sequence of reports, counted time never exceeds the time that really passed.
  const long long period = site_period_ms();
  const long long beat = beat_ms();
  const long long now = now_ms / 1000;
  const std::string day = day_of(now);
  BeatResult res;
  store_.sql().transact([&](SqlTx& tx) {
    res = BeatResult{};
    res.need_ms = period;
    // A key's first report gets a made-up last report three beats back. That is beyond the two and
    // a half beats still counted, so the report is accepted and starts a stretch with no time in
    // it.
    tx.query("INSERT INTO site_presence (key_id, day, counted_ms, last_ms) VALUES ($1, $2, 0, $3) ON CONFLICT (key_id) DO NOTHING",
             {str(key_id), day, str(now_ms - 3 * beat)});
    // Two reports of one key arriving together would otherwise both read the same last_ms and
    // count the same gap twice.
    tx.query("UPDATE site_presence SET key_id = key_id WHERE key_id = $1", {str(key_id)});  // row lock
    const Rows r = tx.query("SELECT day, counted_ms, last_ms FROM site_presence WHERE key_id = $1", {str(key_id)});
    std::string row_day = r[0][0].value_or("");
    long long counted = num(r[0][1]);
    const long long last = num(r[0][2]);
    if (row_day != day) counted = 0;  // a new day starts from nothing
    const long long gap = now_ms - last;
    // last_ms stays as it was, so with a 30-second beat, reports at 0, 10 and 30 seconds ignore
    // the middle one and count the full 30 at the third. A negative gap, from a clock set back, is
    // accepted, counts nothing and becomes the new starting point.
    if (gap >= 0 && gap < beat / 2) {
      res.counted_ms = counted;
      return;  // too soon: nothing changes
    }
    res.accepted = true;
    if (gap > 0 && gap <= beat * 5 / 2) counted += gap;
    long long rewards = 0;
    // What exceeds whole periods is carried over: 620000 ms with a period of 600000 gives one
    // reward and leaves 20000.
    while (counted >= period) {
      counted -= period;
      ++rewards;
    }
    // Periods are spent even when the cap cuts the credit, since the reduced figure is stored
    // below either way.
    if (rewards) res.credited = earn_in(tx, settings_, key_id, "site", rewards * rule_in(tx, settings_, "site_reward"), now);
    tx.query("UPDATE site_presence SET day = $2, counted_ms = $3, last_ms = $4 WHERE key_id = $1",
             {str(key_id), day, str(counted), str(now_ms)});
    res.counted_ms = counted;
    const auto k = key_by_id(tx, key_id);
    res.balance = k ? k->balance : 0;
  });
  return res;
}

// ---- HTTP ---------------------------------------------------------------------------------------

namespace {

const std::string kBeatPath = "/api/solver/site/beat";
const std::string kCreditPath = "/api/solver/credit";

WebAnswer error(int status, const std::string& message) {
  WebAnswer a;
  a.status = status;
  a.body = orvik::json_wire(json{{"error", {{"message", message}}}});
  return a;
}

WebAnswer bad_key() {
  WebAnswer a = error(401, "Ключ не подошёл. Проверьте его или получите новый в боте командой /solver.");
  a.bad_credentials = true;
  return a;
}

WebAnswer beat(Earnings& e, const WebRequest& req) {
  if (!well_formed_key(req.key)) return bad_key();
  const auto k = e.store().find_key(req.key);
  if (!k || k->blocked) return bad_key();
  const long long now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const BeatResult b = e.site_beat(k->id, now_ms);
  WebAnswer a;
  a.tag = key_tag(req.key);
  // A report that came too soon returns before the balance is filled in, so the one read with the
  // key is used.
  a.balance = b.accepted ? b.balance : k->balance;
  a.body = orvik::json_wire(json{{"accepted", b.accepted},
                                 {"counted_ms", b.counted_ms},
                                 {"need_ms", b.need_ms},
                                 {"credited", b.credited},
                                 {"balance", *a.balance},
                                 {"beat_ms", e.beat_ms()}});
  return a;
}

WebAnswer credit(Earnings& e, const WebRequest& req) {
  const std::string& want = e.settings().credit_secret;
  // This has to come before the comparison: with no secret configured, a request without one would
  // compare as equal.
  if (want.empty()) return error(403, "Начисления с тренажёров на этом сервисе выключены");
  // Hashes first, so the comparison takes the same time whatever the lengths.
  if (!equal_constant_time(sha256_hex(req.secret), sha256_hex(want))) {
    WebAnswer a = error(403, "Неверный секрет");
    a.bad_credentials = true;
    return a;
  }
  json body;
  try {
    body = json::parse(req.body);
  } catch (const std::exception&) {
    return error(400, "Тело запроса не JSON");
  }
  if (!body.is_object()) return error(400, "Нужен объект JSON");
  const std::string source = body.value("source", "");
  if (source != "trainer") return error(400, "source: поддерживается только \"trainer\"");
  const json ev = body.value("event_id", json());
  // An integer becomes its decimal text, so 42 and "42" name the same event. Other types turn into
  // the empty string and are refused below.
  const std::string event_id = ev.is_string() ? ev.get<std::string>() : ev.is_number_integer() ? ev.dump() : "";
  if (event_id.empty() || event_id.size() > 200) return error(400, "event_id: нужна непустая строка до 200 символов");
  const json cnt = body.value("count", json());
  if (!cnt.is_number_integer() || cnt.get<long long>() < 1 || cnt.get<long long>() > 1000)
    return error(400, "count: целое число от 1 до 1000");
  std::optional<KeyInfo> k;
  std::string who;
  // A key takes precedence when both are sent. A malformed one skips the store and ends in the
  // same 404 as an unknown one.
  if (body.contains("key") && body["key"].is_string()) {
    const std::string key = normalize_key(body["key"].get<std::string>());
    if (well_formed_key(key)) k = e.store().find_key(key);
    who = "ключ#" + key_tag(key);
  } else if (body.contains("telegram_id") && (body["telegram_id"].is_number_integer() || body["telegram_id"].is_string())) {
    const json& t = body["telegram_id"];
    const std::string user = t.is_string() ? t.get<std::string>() : t.dump();
    k = e.key_of_telegram(user);
    who = "telegram " + user;
  } else {
    return error(400, "Нужен key или telegram_id");
  }
  // Nothing is recorded for an unknown user, so the same event_id can be sent again once the
  // account exists.
  if (!k) return error(404, "Нет такого пользователя");
  const long long now = static_cast<long long>(std::time(nullptr));
  // For 3 tasks at a rule of 5 this asks for 15; the cap is applied later. Without a task rule the
  // look-up yields 0, and the event is recorded with nothing credited.
  const long long amount = cnt.get<long long>() * e.rules()["task"];
  const CreditResult r = e.credit(event_id, k->id, source, amount, now);
  log_line("  тренажёр: " + who + " задач " + cnt.dump() + ", начислено " + str(r.credited) + (r.duplicate ? " (повтор)" : ""));
  WebAnswer a;
  // A repeat also answers with status 200, carrying the first credited figure and the present
  // balance.
  a.body = orvik::json_wire(json{{"credited", r.credited}, {"duplicate", r.duplicate}, {"balance", r.balance}});
  return a;
}

}  // namespace

bool is_earning_path(const std::string& path) {
  return path == "/solver" || path == "/solver/" || path == kBeatPath || path == kCreditPath;
}

// Expects a path accepted by is_earning_path: whatever is neither the page nor the beat path is
// handled as a credit.
WebAnswer handle_earning(Earnings& e, const WebRequest& req) {
  if (req.path == "/solver" || req.path == "/solver/") {
    if (req.method != "GET") return error(405, "Метод не поддерживается");
    WebAnswer a;
    a.type = "text/html; charset=utf-8";
    a.body = solver_page(e.settings(), e.rules());
    return a;
  }
  if (req.method != "POST") return error(405, "Метод не поддерживается");
  if (req.path == kBeatPath) return beat(e, req);
  // Catches fields of the wrong JSON type, such as a source that is not a string; exceptions from
  // the store pass through to the caller.
  try {
    return credit(e, req);
  } catch (const nlohmann::json::exception&) {
    return error(400, "Неверные поля запроса");
  }
}

}  // namespace orvik::svc
