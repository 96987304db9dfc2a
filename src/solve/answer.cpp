/*
 * Turns the answer record into a JSON object keyed by field name, and a highlight box into an
 * array of its four numbers.
 */
#include "solve/answer.h"

namespace orvik {

json to_json(const AnswerInfo& info) {
  return json{{"answers", info.answers}, {"num", info.num},           {"why", info.why},
              {"sources", info.sources}, {"from_bank", info.from_bank}, {"found", info.found},
              {"clicked", info.clicked}, {"secs", info.secs}};
}

json to_json(const DesktopBox& box) { return json::array({box[0], box[1], box[2], box[3]}); }

}  // namespace orvik
