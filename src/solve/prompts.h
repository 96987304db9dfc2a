#pragma once
// The system prompts of the two solve modes.
#include <string>

namespace orvik {

extern const std::string KB_RULE;
extern const std::string PROMPT_OCR;
extern const std::string PROMPT_VISION;

}  // namespace orvik
