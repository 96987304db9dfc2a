#pragma once
// The states of the status card, named once: each state's pill text and colour, and the leading
// icons of a status text that select it.
#include <optional>
#include <string>

namespace orvik {

enum class CardState { Idle, Work, Answer, Bank, Error, Warn, Info };

struct CardStyle {
  const char* pill;    // the pill's text: "думаю"
  const char* colour;  // the pill's and the dot's colour, "#rrggbb"
};
CardStyle card_style(CardState state);

// The state a status text's leading icon selects ("📸" → Work), or nothing for any other text.
std::optional<CardState> state_for_icon(const std::string& icon);

}  // namespace orvik
