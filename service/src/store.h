#pragma once
// Keys, balances, holds and daily earnings, on SQLite or PostgreSQL with the same schema.
//
// Charging is two-step so that a crash never charges for an answer that was not delivered:
//   reserve: one transaction checks the key and takes one request from the balance (never below
//            zero) while recording an open hold for this request;
//   commit:  after the answer went out, the hold is closed and the charge written to the ledger;
//   refund:  when no answer went out, the hold is closed and the request given back.
// Closing a hold is a DELETE of its row, so of commit, refund and the sweep exactly one wins.
// The server queues these three for group commit (the *_later calls): reservations and refunds
// share one transaction per group, charges have a thread and connection of their own so that a
// delivered answer's charge is written at once and never waits behind reservations.
// Every instance marks itself alive in `instances`; holds of an instance that stopped doing so
// (killed, crashed) are refunded by the sweep of any other instance, or by its own next start.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db.h"
#include "settings.h"

namespace orvik::svc {

struct KeyInfo {
  long long id = 0;
  std::string key;
  std::string name;
  long long balance = 0;
  bool blocked = false;
  long long created_at = 0;
};

enum class KeyCheck { Ok, Unknown, Blocked, Empty };

struct Reservation {
  KeyCheck check = KeyCheck::Unknown;
  long long key_id = 0;
  long long balance = 0;  // after the reservation (Ok), or as it stands
};

struct DayFigure {
  long long got = 0;
  long long cap = 0;
};

struct Account {
  KeyCheck check = KeyCheck::Unknown;
  KeyInfo info;
  std::map<std::string, DayFigure> today;  // trainer, site, chat
  std::map<std::string, long long> rules;  // task, site_reward, site_minutes, rep
};

inline const std::vector<std::string> kEarningSources = {"trainer", "site", "chat"};

class Store {
 public:
  // Opens the store of `url` and brings its schema up to date.
  Store(const std::string& url, int pool, const Settings& settings);
  ~Store();

  const std::string& kind() const { return kind_; }
  int schema_version();

  // --- requests ---
  Reservation reserve(const std::string& key, const std::string& hold_id, const std::string& instance, long long now);
  bool commit(const std::string& hold_id, long long now);
  std::optional<long long> refund(const std::string& hold_id);  // the balance after it, when refunded
  Account account(const std::string& key, const std::string& day);
  // Closes many holds as charged at once; returns the ids it charged (the others were closed before).
  std::vector<std::string> commit_many(const std::vector<std::string>& hold_ids, long long now);

  // --- the same through group commit; `done` runs on a store thread ---
  using ReserveDone = std::function<void(std::exception_ptr, const Reservation&)>;
  using RefundDone = std::function<void(std::exception_ptr, std::optional<long long>)>;
  using ChargeDone = std::function<void(std::exception_ptr, bool)>;
  void start_writers();  // before the first *_later call
  void stop_writers();   // writes what is queued, then stops (idempotent)
  void reserve_later(const std::string& key, const std::string& hold_id, const std::string& instance, long long now,
                     ReserveDone done);
  void refund_later(const std::string& key, const std::string& hold_id, RefundDone done);
  void charge_later(const std::string& hold_id, long long now, ChargeDone done);

  // --- instances ---
  void heartbeat(const std::string& instance, long long now);
  void forget_instance(const std::string& instance);
  // Refunds the holds of instances unheard of since now - stale seconds; returns how many.
  int sweep(long long now, int stale);

  // --- administration ---
  KeyInfo create_key(const std::string& name, long long balance, long long now);
  std::optional<KeyInfo> find_key(const std::string& key);
  std::optional<KeyInfo> find_id(long long id);
  // Adds delta (may be negative); fails (nullopt) when the balance would drop below zero.
  std::optional<long long> adjust(long long id, long long delta, const std::string& reason, long long now);
  bool set_blocked(long long id, bool blocked);
  void set_rule(const std::string& name, long long value);  // rules by their names, caps as "cap_<source>"
  std::map<std::string, long long> rules();                 // the rules and caps in effect
  // Credits an earning from one source, up to today's cap; returns what was credited.
  long long earn(long long id, const std::string& source, long long amount, const std::string& day, long long now);
  std::map<std::string, DayFigure> today(long long id, const std::string& day);
  long long ledger_sum(long long id, const std::string& reason);  // for audits and tests
  long long open_holds();

  // The SQL layer itself, for the parts that keep tables of their own (earning.cpp).
  SqlDb& sql() { return *db_; }

 private:
  struct Writers;
  std::unique_ptr<SqlDb> db_;
  std::unique_ptr<Writers> writers_;
  std::string url_;
  Settings settings_;
  std::string kind_;
};

// The calendar day ("YYYY-MM-DD") of a moment in the service's time zone (TZ set at start).
std::string day_of(long long epoch_seconds);
// Sets the process time zone (the TZ variable) for day_of and the log.
void use_timezone(const std::string& tz);

// The statements of a migration text, split at ";", blank ones left out.
std::vector<std::string> split_statements(const std::string& sql);

}  // namespace orvik::svc
