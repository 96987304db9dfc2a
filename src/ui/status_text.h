#pragma once
// The status text convention: a leading icon selects the card's state, the rest of the first line
// is the title, later "📚" lines hold source names separated by ";", other lines are the body.
#include <string>
#include <vector>

#include "app/config.h"
#include "solve/answer.h"
#include "ui/card_state.h"

namespace orvik {

struct StatusParts {
  CardState state = CardState::Info;
  std::string title;
  std::string body;   // body lines joined by "\n"
  std::vector<std::string> chips;
};

StatusParts parse_status(const std::string& text);

// What the card shows for an answer (the payload of the `answer` event).
struct CardContent {
  CardState state = CardState::Answer;  // Bank for an answer from the answer bank
  std::string title;  // the answers, one per line; "?" when the payload has none
  std::string body;   // the reason, and a notice when the option was not found on screen
  std::vector<std::string> chips;  // source names without their leading numbers
  std::string caption;             // "ОТВЕТ  ·  № 2  ·  выбрано  ·  3.0 с"
};
CardContent answer_content(const AnswerInfo& info);

// Russian plural form of a count: 1 запрос, 2 запроса, 5 запросов.
std::string plural_ru(long long n, const std::string& one, const std::string& few, const std::string& many);

}  // namespace orvik
