#include "ui/account_balance.h"

namespace orvik {

// Stands in until the account record exists; the card then shows the site address.
std::optional<long long> account_balance() { return std::nullopt; }

}  // namespace orvik
