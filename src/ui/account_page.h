#pragma once
// Pieces of the settings panel's account page (the page itself is SettingsPanel::build_account_page).
#include <QImage>
#include <optional>
#include <string>

#include "app/config.h"

namespace orvik {

// A w × h bar: dark, with the accent part int(w × min(1, got / cap)) wide when cap is not 0.
QImage progress_bar(int w, int h, long long got, long long cap);
// The earning rules line; missing figures take their defaults (2, 1, 10, 2).
std::string rules_line(const json& rules);
// The caption under the balance: "запросов осталось" while it is unknown, else its plural.
std::string balance_caption(std::optional<long long> balance);

}  // namespace orvik
