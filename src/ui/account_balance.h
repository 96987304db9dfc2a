#pragma once
// The hosted service's request balance as the card shows it.
#include <optional>

namespace orvik {

// The balance held by the account record, or nothing while none is known.
std::optional<long long> account_balance();

}  // namespace orvik
