#include "ui/account_balance.h"

#include "model/account.h"

namespace orvik {

// The hosted account's balance as the last answer or account check reported it.
std::optional<long long> account_balance() { return ACCOUNT.balance(); }

}  // namespace orvik
