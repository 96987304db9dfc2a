#pragma once
// ACCOUNT: the hosted service's account record, one for the whole process.
//
// Written by the account check (every field), by every model answer (balance header, 0 on a 402)
// and by sign-out; read by the status card and the account page on the interface thread. One lock
// guards the record; readers get a consistent copy, writers replace fields under the lock.
#include <mutex>
#include <optional>
#include <string>

#include "app/config.h"

namespace orvik {

struct Account {
  std::optional<long long> balance;  // requests left; absent until the service reported it
  std::string name;                  // display name, "" until reported
  json today = nullptr;              // null = absent; else {"trainer"|"site"|"chat": {"got","cap"}}
  json rules = nullptr;              // null = absent; else {"task","site_reward","site_minutes","rep"}

  // {"balance": n|null, "name": "...", "today": {...}|null, "rules": {...}|null}
  json to_json() const;
};

class AccountStore {
 public:
  Account get() const;
  std::optional<long long> balance() const;
  void set_balance(std::optional<long long> balance);
  // From an account answer of the service: balance, name, today and rules (missing ones absent,
  // a missing name "").
  void set_from_me(const json& answer);
  // Sign-out: balance and today absent, name ""; rules stay.
  void sign_out();
  // Back to the state at start (tests).
  void reset();

 private:
  mutable std::mutex mu_;
  Account a_;
};

extern AccountStore ACCOUNT;

}  // namespace orvik
