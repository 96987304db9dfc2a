// Cutting course material into fragments of about `size` characters.
//
// Units first: a slide deck (a text with "## Слайд" headings) is cut before every slide heading
// line, any other text at blank lines. Small units are packed together up to `size`; a unit longer
// than 1.5 * size is broken down line by line on its own, and every later piece of a slide repeats
// the slide's heading lines, so that no fragment is cut off from its slide title.
#include "kb/knowledge_split.h"

#include "app/utf8.h"
#include "kb/knowledge.h"

namespace orvik {
namespace kbsplit {
namespace {

using utf8::strip;

constexpr std::u32string_view kSlide = U"## Слайд";

void add_unit(std::vector<std::u32string_view>& units, std::u32string_view u) {
  u = strip(u);
  if (!u.empty()) units.push_back(u);
}

std::vector<std::u32string_view> units_of(std::u32string_view text) {
  std::vector<std::u32string_view> units;
  if (text.find(kSlide) != std::u32string_view::npos) {
    // Cut at every line break that is followed by a slide heading; the line break goes.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == U'\n' && text.substr(i + 1, kSlide.size()) == kSlide) {
        add_unit(units, text.substr(start, i - start));
        start = i + 1;
      }
    }
    add_unit(units, text.substr(start));
  } else {
    for (auto u : utf8::split_blank_lines(text)) add_unit(units, u);
  }
  return units;
}

std::u32string join_header(const std::u32string& header, std::u32string_view piece) {
  if (header.empty()) return std::u32string(piece);
  std::u32string r = header;
  r += U'\n';
  r += piece;
  return r;
}

// A unit longer than 1.5 * size, broken down by itself.
void split_large(std::u32string_view unit, size_t size, std::vector<std::u32string>& out) {
  std::u32string header;
  const auto lines = utf8::split_lines(unit);
  if (unit.substr(0, 3) == U"## ") {
    for (size_t i = 0; i < lines.size() && i < 3; ++i) {
      if (lines[i].size() >= 120) continue;
      if (!header.empty()) header += U'\n';
      header += lines[i];
    }
    if (header.size() > 200) header.resize(200);
  }
  std::u32string part;
  for (std::u32string_view line : lines) {
    while (line.size() > size) {
      // The last ". " wholly inside the first `size` characters, when it is not too early.
      const size_t dot = line.substr(0, size).rfind(U". ");
      const size_t cut = dot != std::u32string_view::npos && dot > size / 3 ? dot + 1 : size;
      if (!part.empty()) out.push_back(part);
      out.push_back(join_header(header, line.substr(0, cut)));
      part.clear();
      line = strip(line.substr(cut));
    }
    if (!part.empty() && part.size() + line.size() > size) {
      out.push_back(part);
      part = join_header(header, line);
    } else if (!part.empty()) {
      part += U'\n';
      part += line;
    } else {
      part = line;
    }
  }
  if (!part.empty()) out.push_back(part);
}

}  // namespace

std::vector<std::u32string> split_fragments(std::u32string_view text, size_t size) {
  if (size < 1) size = 1;
  std::vector<std::u32string> out;
  std::u32string cur;
  for (std::u32string_view unit : units_of(text)) {
    if (static_cast<double>(unit.size()) > 1.5 * static_cast<double>(size)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      split_large(unit, size, out);
    } else if (!cur.empty() && cur.size() + unit.size() > size) {
      out.push_back(std::move(cur));
      cur = unit;
    } else if (!cur.empty()) {
      cur += U'\n';
      cur += unit;
    } else {
      cur = unit;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace kbsplit

std::vector<std::string> Knowledge::split_text(std::string_view text, int size) {
  const auto u = utf8::decode(text, utf8::BadBytes::Drop);
  std::vector<std::string> out;
  for (const auto& f : kbsplit::split_fragments(u, size < 1 ? 1 : static_cast<size_t>(size)))
    out.push_back(utf8::encode(f));
  return out;
}

}  // namespace orvik
