/*
 * Holds the stateless conversions between the screen, the model and the card. The listing is the
 * text the model reads and the line ids are what comes back from it; the digest serves Solver as a
 * cache key. Recognised lines become desktop boxes for highlighting or clicking, and a raw result
 * becomes the record the card shows. Each function works from its arguments alone, so calls need
 * no order among themselves.
 */
#include "solve/solve_steps.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QImageWriter>
#include <cmath>

#include "app/log.h"
#include "app/utf8.h"
#include "screen/resample.h"
#include "screen/text_ratio.h"

namespace orvik {

// Lines carry their own ids, not their positions in shown, so an id the model returns still fits
// the full list when shown is a slice. The length limit is applied last and can drop the end of
// the listing.
std::string build_listing(const ScreenLines& shown, const std::optional<ScreenLine>& cur) {
  std::string out;
  bool first = true;
  for (const auto& l : shown) {
    if (!first) out += "\n";
    first = false;
    out += "[" + std::to_string(l.id) + "] " + l.text;
    if (cur && cur->id == l.id) out += "  ◀ курсор";
  }
  return utf8::cut(out, 8000);
}

std::string md5_hex(const std::string& bytes) {
  // fromRawData wraps the bytes without copying them, which holds because bytes outlives the hash
  // call.
  const QByteArray d = QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                QCryptographicHash::Md5);
  return d.toHex().toStdString();
}

// Order and duplicates are kept: [3, "-4", "5a", 2.0] gives 3 and -4.
std::vector<long long> parse_line_ids(const json& ids) {
  std::vector<long long> out;
  if (!ids.is_array()) return out;
  for (const auto& v : ids) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
      out.push_back(v.get<long long>());
    } else if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      const size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
      // At most 18 digits pass, which always fit a long long, so stoll below cannot throw for
      // range. An empty text or a lone "-" is skipped here too.
      if (s.size() <= start || s.size() - start > 18) continue;
      bool digits = true;
      for (size_t i = start; i < s.size(); ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
      if (digits) out.push_back(std::stoll(s));
    }
  }
  return out;
}

std::string vision_jpeg(const QImage& image) {
  QImage img = image.convertToFormat(QImage::Format_RGB888);
  const int w = img.width(), h = img.height();
  if (w > 1600 || h > 1600) {
    // One factor for both sides keeps the proportions: 3200 × 1800 gives 0.5 and 1600 × 900. The
    // lower bound of 1 keeps a very thin picture from rounding to no width or height.
    const double s = std::min(1600.0 / w, 1600.0 / h);
    const int nw = std::max(1, static_cast<int>(std::round(w * s)));
    const int nh = std::max(1, static_cast<int>(std::round(h * s)));
    img = resize_bicubic(img, std::min(nw, 1600), std::min(nh, 1600));
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "jpeg");
  writer.setQuality(85);
  // In a solve this exception ends in solve_attempt, which shows it as an error status.
  if (!writer.write(img)) throw std::runtime_error("JPEG: " + writer.errorString().toStdString());
  return bytes.toStdString();
}

std::string jpeg_data_url(const std::string& jpeg) {
  return "data:image/jpeg;base64," +
         QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size())).toBase64().toStdString();
}

namespace {

DesktopBox desktop_box(const Box& b, const Monitor& mon, double ratio) {
  // The cut happens before the monitor's origin is added, so rounding does not depend on where the
  // monitor stands. With ratio 2 and left -1920, x 301 becomes 150 and then -1770.
  auto cut = [ratio](double v) { return static_cast<int>(std::trunc(v / ratio)); };
  return {cut(b.x1) + mon.left, cut(b.y1) + mon.top, cut(b.x2) + mon.left, cut(b.y2) + mon.top};
}

}  // namespace

std::vector<DesktopBox> answer_boxes(const ScreenLines& targets, const Monitor& mon, double ratio) {
  std::vector<DesktopBox> out;
  for (const auto& l : targets) out.push_back(desktop_box(l.box, mon, ratio));
  return out;
}

std::vector<DesktopBox> click_targets(const ScreenLines& targets, const Monitor& mon, double ratio) {
  std::vector<DesktopBox> out;
  for (const auto& l : targets) out.push_back(desktop_box(click_box(l), mon, ratio));
  return out;
}

std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  // Invalid UTF-8 is replaced while dumping, where the default setting would throw.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A list [1, 3] becomes the text "1, 3", and an empty list becomes an empty text, not null.
json option_number_text(const json& num) {
  if (num.is_null()) return nullptr;
  if (num.is_array()) {
    std::string s;
    for (const auto& n : num) s += (s.empty() ? "" : ", ") + value_text(n);
    return s;
  }
  return num;
}

std::string bracketed_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// Tolerates a result of any shape: a non-object or a missing key reads as null, and an absent
// answer becomes "?". The clicked field keeps its default here; post_result sets it after the
// clicks.
AnswerInfo build_answer_info(const json& res, const std::vector<std::string>& sources, bool found, double secs) {
  auto field = [&](const char* k) { return res.is_object() && res.contains(k) ? res[k] : json(nullptr); };
  std::vector<std::string> answers = as_list(field("answer"));
  if (answers.empty()) answers = {"?"};
  std::string why;
  // The first of the two keys with a non-empty text wins, so "explanation" counts only when "why"
  // gives nothing.
  for (const char* k : {"why", "explanation"}) {
    const json v = field(k);
    if (!v.is_null() && !value_text(v).empty() && !(v.is_string() && v.get<std::string>().empty())) {
      why = value_text(v);
      break;
    }
  }
  const std::string bolt = "⚡";
  // The leading bolt is the mark Solver puts on answers from the bank; nothing else in the result
  // carries that fact.
  const bool from_bank = why.rfind(bolt, 0) == 0;
  if (from_bank) {
    std::string rest = why;
    const std::string marker = "⚡ из базы ответов";
    for (size_t p; (p = rest.find(marker)) != std::string::npos;) rest.erase(p, marker.size());
    // Removing the marker from "⚡ из базы ответов (bank.json)" leaves " (bank.json)"; trimming
    // spaces and parentheses leaves the file name.
    const auto b = rest.find_first_not_of(" ()");
    rest = b == std::string::npos ? "" : rest.substr(b, rest.find_last_not_of(" ()") - b + 1);
    why = rest;
  }
  std::vector<std::string> uniq;
  for (const auto& s : sources)
    if (std::find(uniq.begin(), uniq.end(), s) == uniq.end()) uniq.push_back(s);
  AnswerInfo info;
  info.answers = std::move(answers);
  info.num = option_number_text(field("option_number"));
  info.why = why;
  info.sources = std::move(uniq);
  info.from_bank = from_bank;
  info.found = found;
  info.secs = secs;
  return info;
}

}  // namespace orvik
