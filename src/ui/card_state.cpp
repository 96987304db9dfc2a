/*
 * Two fixed lookups for the status card: a state gives its pill text and colour, and a status icon
 * gives the state to show.
 */
#include "ui/card_state.h"

#include <map>

#include "ui/look.h"

namespace orvik {

CardStyle card_style(CardState state) {
  switch (state) {
    case CardState::Idle: return {"готов", BRAND_ACCENT};
    case CardState::Work: return {"думаю", WARN_AMBER};
    case CardState::Answer: return {"ответ", OK_GREEN};
    case CardState::Bank: return {"из базы", BRAND_ACCENT2};
    case CardState::Error: return {"ошибка", ERR_RED};
    case CardState::Warn: return {"внимание", WARN_AMBER};
    // Leaves the switch for the return below, which also catches a value outside the enumerators.
    case CardState::Info: break;
  }
  return {"готово", BRAND_ACCENT};
}

std::optional<CardState> state_for_icon(const std::string& icon) {
  static const std::map<std::string, CardState> icons = {
      {"✅", CardState::Info}, {"💾", CardState::Info},  {"🗑", CardState::Info},  {"ℹ", CardState::Info},
      {"❌", CardState::Error}, {"⚠", CardState::Warn},  {"📸", CardState::Work}, {"🔎", CardState::Work},
      {"🤖", CardState::Work}, {"⏳", CardState::Work}, {"⟳", CardState::Work},  {"🔌", CardState::Work}};
  // The whole string must equal a key, so an icon with text after it finds nothing.
  auto it = icons.find(icon);
  if (it == icons.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvik
