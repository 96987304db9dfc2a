#include "screen/line_mending.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

#include "app/numbers.h"
#include "app/utf8.h"

namespace orvik {
namespace {

struct Word {
  std::string text;
  Box box;
};

struct Line {
  std::vector<Word> words;
  Box box;
  double height() const { return box.y2 - box.y1; }
};

Box unite(const Box& a, const Box& b) {
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

double conf_of(const TsvWord& w) {
  const auto v = parse_real(utf8::strip(w.conf));
  return v && std::isfinite(*v) ? *v : 0.0;
}

// The groups of a table as lines_from_words makes them, in order of first appearance.
std::vector<Line> group(const std::vector<TsvWord>& words, int scale) {
  std::vector<Line> lines;
  std::map<std::tuple<int, int, int>, size_t> index;
  const double s = scale;
  for (const auto& w : words) {
    std::string text = utf8::strip(w.text);
    if (text.empty() || conf_of(w) < MIN_WORD_CONF) continue;
    const Box b{w.left / s, w.top / s, w.left / s + w.width / s, w.top / s + w.height / s};
    const auto key = std::make_tuple(w.block, w.par, w.line);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, lines.size()).first;
      lines.push_back({{}, b});
    }
    Line& l = lines[it->second];
    l.words.push_back({std::move(text), b});
    l.box = unite(l.box, b);
  }
  return lines;
}

Line line_of(std::vector<Word> words) {
  Line l{std::move(words), {}};
  l.box = l.words.front().box;
  for (const auto& w : l.words) l.box = unite(l.box, w.box);
  return l;
}

// Cuts a line where the gap between two neighbouring words is wider than COLUMN_GAP line heights.
void split_columns(const Line& line, std::vector<Line>& out) {
  const double h = line.height();
  std::vector<Word> part;
  for (const auto& w : line.words) {
    if (!part.empty() && w.box.x1 - part.back().box.x2 > COLUMN_GAP * h) {
      out.push_back(line_of(std::move(part)));
      part.clear();
    }
    part.push_back(w);
  }
  if (!part.empty()) out.push_back(line_of(std::move(part)));
}

double overlap_area(const Box& a, const Box& b) {
  const double w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1), h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
  return w > 0 && h > 0 ? w * h : 0.0;
}

double area(const Box& b) { return std::max(0.0, b.x2 - b.x1) * std::max(0.0, b.y2 - b.y1); }

double vertical_overlap(const Box& a, const Box& b) { return std::min(a.y2, b.y2) - std::max(a.y1, b.y1); }

// Adds a line of words read again: into the line it continues on the same row (within a column gap),
// else as a line of its own.
void add_read_again(std::vector<Line>& lines, Line extra) {
  for (auto& l : lines) {
    const double h = std::max(l.height(), extra.height());
    if (vertical_overlap(l.box, extra.box) < 0.5 * std::min(l.height(), extra.height())) continue;
    const double gap = extra.box.x1 >= l.box.x2 ? extra.box.x1 - l.box.x2 : l.box.x1 - extra.box.x2;
    if (gap > COLUMN_GAP * h) continue;
    for (auto& w : extra.words) l.words.push_back(std::move(w));
    std::stable_sort(l.words.begin(), l.words.end(), [](const Word& a, const Word& b) { return a.box.x1 < b.box.x1; });
    l.box = unite(l.box, extra.box);
    return;
  }
  lines.push_back(std::move(extra));
}

// What Tesseract makes of a radio button or a check box: a round letter, a symbol, or a few of
// them («OC)»). `letter` tells whether it could also be a word of its own (the preposition «О»).
bool control_reading(const std::u32string& t, bool& letter) {
  static const std::u32string kLetters[] = {U"О", U"O", U"о", U"o", U"0", U"Q", U"С", U"C", U"с", U"c"};
  static const std::u32string kGlyphs = U"ОOоo0QСCсc©®@[]()|□■○◯●◉•¢";
  if (t.empty() || t.size() > 3) return false;
  for (const auto& s : kLetters)
    if (t == s) return letter = true, true;
  letter = false;
  return std::all_of(t.begin(), t.end(), [](char32_t c) { return kGlyphs.find(c) != std::u32string::npos; });
}

// A control-like first word: read as a control, about as wide as tall, of about the height of the
// word after it. `letter` as above; `gap` the space to the next word in heights of the glyph.
bool control_shape(const Line& l, bool& letter, double& gap) {
  if (l.words.size() < 2) return false;
  const Word& c = l.words[0];
  const Word& next = l.words[1];
  if (!control_reading(utf8::decode(c.text), letter)) return false;
  const double w = c.box.x2 - c.box.x1, h = c.box.y2 - c.box.y1, nh = next.box.y2 - next.box.y1;
  if (h <= 0 || w < 0.5 * h || w > 1.6 * h || h < 0.6 * nh || h > 1.8 * nh) return false;
  gap = (next.box.x1 - c.box.x2) / h;
  return gap > 0;
}

// Radio buttons and check boxes in front of options: a control-like first word set apart from the
// option by more than a word space (a round letter farther still: «О чём…» starts a sentence with
// a word space), or one of a column of such words in front of neighbouring lines, as controls
// stand in a list. The words leave the text; the lines' boxes keep covering them.
void drop_leading_controls(std::vector<Line>& lines) {
  struct Candidate {
    bool is = false, letter = false;
    double gap = 0;
  };
  std::vector<Candidate> cand(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) cand[i].is = control_shape(lines[i], cand[i].letter, cand[i].gap);
  std::vector<bool> drop(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!cand[i].is) continue;
    if (cand[i].gap >= (cand[i].letter ? 0.55 : 0.25)) {
      drop[i] = true;
      continue;
    }
    const Box& me = lines[i].words[0].box;
    const double h = me.y2 - me.y1;
    for (size_t j = 0; j < lines.size() && !drop[i]; ++j) {
      if (j == i || !cand[j].is) continue;
      const Box& o = lines[j].words[0].box;
      drop[i] = std::fabs(o.x1 - me.x1) <= 0.5 * h && std::fabs(o.y1 - me.y1) <= 4 * h &&
                std::fabs((o.y2 - o.y1) - h) <= 0.3 * h;
    }
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (drop[i]) lines[i].words.erase(lines[i].words.begin());
}

// The list prefix of a line's first word: its body (one letter or digit) and its mark (")" or ".").
struct Prefix {
  char32_t body;
  char32_t mark;
};

std::optional<Prefix> prefix_of(const Line& l) {
  if (l.words.size() < 2) return std::nullopt;
  const std::u32string t = utf8::decode(l.words[0].text);
  if (t.size() != 2 || (t[1] != U')' && t[1] != U'.')) return std::nullopt;
  return Prefix{t[0], t[1]};
}

// The letters options are lettered with, in order.
const std::u32string& alphabet_of(char32_t c) {
  static const std::u32string kAlphabets[] = {U"абвгдежзиклмн", U"АБВГДЕЖЗИКЛМН", U"abcdefghijklm", U"ABCDEFGHIJKLM"};
  static const std::u32string kNone;
  for (const auto& a : kAlphabets)
    if (a.find(c) != std::u32string::npos) return a;
  return kNone;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A prefix read as a digit in a lettered list («6)» between «а)» and «в)»): the letter its
// neighbours in the same column leave no doubt about, two of them (one on each side, or two on one
// side) with consecutive letters of one alphabet and the same mark.
void mend_prefixes(std::vector<Line>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto p = prefix_of(lines[i]);
    if (!p || !is_digit(p->body)) continue;
    const Box& me = lines[i].words[0].box;
    const double h = lines[i].height();
    // The list's other items: lines above and below whose prefix starts where this one does.
    auto neighbour = [&](int dir, size_t skip) -> std::optional<std::pair<Prefix, long>> {
      size_t found = 0;
      for (long k = static_cast<long>(i) + dir; k >= 0 && k < static_cast<long>(lines.size()); k += dir) {
        const Line& o = lines[static_cast<size_t>(k)];
        if (std::fabs(o.box.y1 - lines[i].box.y1) > 4 * h * static_cast<double>(found + 1)) break;
        if (std::fabs(o.words[0].box.x1 - me.x1) > 0.6 * h) continue;
        const auto q = prefix_of(o);
        if (!q) return std::nullopt;
        if (found++ == skip) return std::make_pair(*q, k);
      }
      return std::nullopt;
    };
    auto letter_at = [&](const std::optional<std::pair<Prefix, long>>& n, long& pos, const std::u32string*& abc) {
      if (!n || n->first.mark != p->mark) return false;
      const auto& a = alphabet_of(n->first.body);
      if (a.empty() || (abc && abc != &a)) return false;
      abc = &a;
      pos = static_cast<long>(a.find(n->first.body));
      return true;
    };
    const auto up1 = neighbour(-1, 0), up2 = neighbour(-1, 1), down1 = neighbour(1, 0), down2 = neighbour(1, 1);
    std::optional<long> pos;
    const std::u32string* abc = nullptr;
    long a = 0, b = 0;
    if (letter_at(up1, a, abc) && letter_at(down1, b, abc) && b == a + 2) {
      pos = a + 1;
    } else if (abc = nullptr; letter_at(up2, a, abc) && letter_at(up1, b, abc) && b == a + 1) {
      pos = b + 1;
    } else if (abc = nullptr; letter_at(down1, a, abc) && letter_at(down2, b, abc) && b == a + 1 && a >= 1) {
      pos = a - 1;
    }
    if (!pos || !abc || *pos >= static_cast<long>(abc->size())) continue;
    std::u32string mended{(*abc)[static_cast<size_t>(*pos)], p->mark};
    lines[i].words[0].text = utf8::encode(mended);
  }
}

// Each control seen by its shape joins the box of the line that starts right of it on its row, as
// a control read as a glyph would have.
void cover_controls(std::vector<Line>& lines, const std::vector<Box>& controls) {
  for (const Box& c : controls) {
    const double h = c.y2 - c.y1;
    Line* best = nullptr;
    double best_gap = 0;
    for (auto& l : lines) {
      if (l.words.empty() || vertical_overlap(l.box, c) < 0.5 * std::min(l.height(), h)) continue;
      const double gap = l.words.front().box.x1 - c.x2;
      if (gap < -0.25 * h || gap > 1.5 * h || (best && gap >= best_gap)) continue;
      best = &l;
      best_gap = gap;
    }
    if (best) best->box = unite(best->box, c);
  }
}

}  // namespace

ScreenLines mended_lines(const std::vector<TsvWord>& page, const std::vector<std::vector<TsvWord>>& again, int scale,
                         const std::vector<Box>& controls) {
  std::vector<Line> lines;
  for (const auto& l : group(page, scale)) split_columns(l, lines);

  // Words read again: only where the first reading has no word.
  std::vector<Box> first;
  for (const auto& l : lines)
    for (const auto& w : l.words) first.push_back(w.box);
  for (const auto& table : again) {
    std::vector<Line> extra_parts;
    for (auto& l : group(table, scale)) {
      std::vector<Word> fresh;
      for (auto& w : l.words) {
        const bool known = std::any_of(first.begin(), first.end(), [&](const Box& b) {
          return overlap_area(b, w.box) > 0.3 * std::min(area(b), area(w.box));
        });
        if (!known) fresh.push_back(std::move(w));
      }
      if (!fresh.empty()) split_columns(line_of(std::move(fresh)), extra_parts);
    }
    for (auto& l : extra_parts) {
      for (const auto& w : l.words) first.push_back(w.box);
      add_read_again(lines, std::move(l));
    }
  }

  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return std::tie(a.box.y1, a.box.x1) < std::tie(b.box.y1, b.box.x1); });
  cover_controls(lines, controls);
  drop_leading_controls(lines);
  mend_prefixes(lines);

  ScreenLines out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text;
    Box words;
    for (const auto& w : lines[i].words) {
      if (!text.empty()) text += ' ';
      text += w.text;
      words = words.x2 > words.x1 ? unite(words, w.box) : w.box;
    }
    if (words == lines[i].box || lines[i].words.empty()) words = Box{};
    out.push_back({static_cast<int>(i), std::move(text), lines[i].box, words});
  }
  return out;
}

}  // namespace orvik
