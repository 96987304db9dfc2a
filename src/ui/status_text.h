#pragma once
// The status text convention: a leading icon selects the card's state, the rest of the first line
// is the title, later "📚" lines hold source names separated by ";", other lines are the body.
#include <string>
#include <vector>

namespace orvik {

struct StatusParts {
  std::string state;  // idle, work, answer, bank, error, warn, info
  std::string title;
  std::string body;   // body lines joined by "\n"
  std::vector<std::string> chips;
};

StatusParts parse_status(const std::string& text);

// State for the leading icon of a status text, or "" when the icon is not one of ours.
std::string state_for_icon(const std::string& icon);

// Russian plural form of a count: 1 запрос, 2 запроса, 5 запросов.
std::string plural_ru(long long n, const std::string& one, const std::string& few, const std::string& many);

}  // namespace orvik
