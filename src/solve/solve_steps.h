#pragma once
// The pure steps of a solve: the numbered listing, the model's line ids, the vision picture, the
// answer record and the highlight boxes. The Solver strings them together.
#include <QImage>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "screen/screen_line.h"
#include "solve/answer.h"

namespace orvik {

// "[id] text" per line, "  ◀ курсор" after the cursor line, joined by "\n", cut to 8000 characters.
std::string build_listing(const ScreenLines& shown, const std::optional<ScreenLine>& cur);

// 32 lower-case hexadecimal digits of the MD5 digest.
std::string md5_hex(const std::string& bytes);

// line_ids of a model answer: whole numbers stay, texts of an optional "-" and digits become
// numbers, everything else (reals, other texts, booleans) is dropped. Not a list: nothing.
std::vector<long long> parse_line_ids(const json& ids);

// The screenshot for vision mode: scaled down to fit 1600 × 1600 (never enlarged, bicubic) and
// encoded as JPEG of quality 85.
std::string vision_jpeg(const QImage& image);
// "data:image/jpeg;base64,..."
std::string jpeg_data_url(const std::string& jpeg);

// Highlight boxes in desktop coordinates: each coordinate divided by the ratio and cut toward
// zero, then moved by the monitor's origin.
std::vector<DesktopBox> answer_boxes(const ScreenLines& targets, const Monitor& mon, double ratio);
// The same for the click: the boxes of the lines' own words (click_box), without a control in front.
std::vector<DesktopBox> click_targets(const ScreenLines& targets, const Monitor& mon, double ratio);

// option_number as the card shows it: a list joined by ", ", a number or text as it is, or null.
json option_number_text(const json& num);

// The `answer` event for a result.
AnswerInfo build_answer_info(const json& res, const std::vector<std::string>& sources, bool found, double secs);

// A list of texts written the way the log shows lists: ['a', 'b'].
std::string bracketed_list(const std::vector<std::string>& items);

// The text form of a JSON value as the log and the card show it (texts without quotes).
std::string value_text(const json& v);

}  // namespace orvik
