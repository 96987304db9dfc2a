/*
 * Keeps the account record behind one mutex. Readers leave with copies, so no reference outlives
 * the lock, and set_from_me builds its replacement before locking, so a reader sees either the old
 * record or the new one, never a mixture.
 */
#include "model/account.h"

#include <cmath>
#include <limits>

namespace orvik {

AccountStore ACCOUNT;

json Account::to_json() const {
  json j = json::object();
  j["balance"] = balance ? json(*balance) : json(nullptr);
  j["name"] = name;
  j["today"] = today;
  j["rules"] = rules;
  return j;
}

Account AccountStore::get() const {
  std::lock_guard lk(mu_);
  return a_;
}

std::optional<long long> AccountStore::balance() const {
  std::lock_guard lk(mu_);
  return a_.balance;
}

void AccountStore::set_balance(std::optional<long long> balance) {
  std::lock_guard lk(mu_);
  a_.balance = balance;
}

// Replaces the whole record: an answer that is not an object clears every field, rules included.
void AccountStore::set_from_me(const json& answer) {
  Account next;
  if (answer.is_object()) {
    if (auto it = answer.find("balance"); it != answer.end() && it->is_number()) {
      // A count the service cannot mean (beyond a whole-number range, or not finite) stays unknown
      // rather than turning into an arbitrary number on the card.
      constexpr double kLimit = 9.2e18;
      // Unsigned values are tested apart from signed ones, because one above the long long maximum
      // would not fit. Fractions are cut towards zero, 12.7 to 12.
      if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && std::fabs(d) < kLimit) next.balance = static_cast<long long>(d);
      } else if (it->is_number_unsigned()) {
        const auto u = it->get<unsigned long long>();
        if (u <= static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
          next.balance = static_cast<long long>(u);
      } else {
        next.balance = it->get<long long>();
      }
    }
    // A null name counts as missing; other non-strings go through json_text, as get<std::string>
    // would throw on them.
    if (auto it = answer.find("name"); it != answer.end() && !it->is_null())
      next.name = it->is_string() ? it->get<std::string>() : json_text(*it);
    if (auto it = answer.find("today"); it != answer.end()) next.today = *it;
    if (auto it = answer.find("rules"); it != answer.end()) next.rules = *it;
  }
  std::lock_guard lk(mu_);
  a_ = std::move(next);
}

void AccountStore::sign_out() {
  std::lock_guard lk(mu_);
  a_.balance.reset();
  a_.name.clear();
  a_.today = nullptr;
}

void AccountStore::reset() {
  std::lock_guard lk(mu_);
  a_ = Account{};
}

}  // namespace orvik
