#pragma once
// Earning requests: the tables behind the Telegram bot, time on the site and the training site's
// credits, and the HTTP calls of the site page and of the training site.
//
//   GET  /solver                  the page (site.cpp)
//   POST /api/solver/site/beat    Authorization: Bearer KEY; the open page reports presence
//   POST /api/solver/credit       X-Orvik-Secret: SECRET; tasks solved on the training site
//
// Every credit goes through one place (earn_in), which locks the key's row, keeps to today's cap of
// its source and writes the balance, the day's figure and the ledger in one transaction. "Today"
// is the calendar day in the service's time zone.
#include <map>
#include <optional>
#include <string>

#include "settings.h"
#include "store.h"

namespace orvik::svc {

struct BotUser {
  KeyInfo key;
  bool created = false;  // a new key, with the new-user gift
};

struct BeatResult {
  bool accepted = false;    // false: too soon after the previous report, nothing counted
  long long counted_ms = 0;  // presence counted towards the next reward
  long long need_ms = 0;     // presence one reward takes
  long long credited = 0;    // requests credited by this report
  long long balance = 0;
};

struct CreditResult {
  bool duplicate = false;  // the event was seen before; `credited` is what it got then
  long long credited = 0;
  long long balance = 0;
};

class Earnings {
 public:
  // Brings the earning tables up to date on the store.
  Earnings(const Settings& settings, Store& store);

  const Settings& settings() const { return settings_; }
  Store& store() { return store_; }
  std::map<std::string, long long> rules() { return store_.rules(); }

  // --- the bot ---
  std::optional<KeyInfo> key_of_telegram(const std::string& user);
  // The user's key, made with the gift on their first visit.
  BotUser key_for_telegram(const std::string& user, const std::string& name, long long now);
  // A new key for the user's account (same balance and earnings); the old key stops working at once.
  std::optional<KeyInfo> replace_key(const std::string& user);
  // A "+" from `giver` to the author of `message`: `rep` requests, once per (giver, receiver,
  // message), up to the "chat" cap. Returns what was credited; *duplicate when already counted.
  long long reputation(const std::string& chat, const std::string& message, const std::string& giver,
                       const std::string& receiver, const std::string& receiver_name, long long now, bool* duplicate);

  // --- the training site ---
  // Credits `amount` from `source` once per event id (a repeat returns the first result).
  CreditResult credit(const std::string& event_id, long long key_id, const std::string& source, long long amount,
                      long long now);

  // --- time on the site ---
  BeatResult site_beat(long long key_id, long long now_ms);
  long long site_period_ms();
  long long beat_ms() const { return settings_.site_beat_seconds * 1000LL; }

 private:
  Settings settings_;
  Store& store_;
};

// The part of an HTTP request the earning calls look at.
struct WebRequest {
  std::string method;
  std::string path;    // without the query
  std::string key;     // from "Authorization: Bearer", normalised, or ""
  std::string secret;  // X-Orvik-Secret, or ""
  std::string body;
};

struct WebAnswer {
  int status = 200;
  std::string body;
  std::string type = "application/json; charset=utf-8";
  bool bad_credentials = false;  // counts against the client address's attempt budget
  std::optional<long long> balance;
  std::string tag;  // for the log line: never the key itself
};

bool is_earning_path(const std::string& path);
// Runs store calls: call it off the network threads.
WebAnswer handle_earning(Earnings& earnings, const WebRequest& req);

// The "/solver" page (site.cpp), with the rules in effect.
std::string solver_page(const Settings& settings, const std::map<std::string, long long>& rules);

// Russian plural form of a count: one, few, many ("запрос", "запроса", "запросов").
std::string plural_ru(long long n, const std::string& one, const std::string& few, const std::string& many);

}  // namespace orvik::svc
