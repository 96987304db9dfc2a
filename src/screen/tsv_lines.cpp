#include "screen/tsv_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <tuple>

#include "app/numbers.h"
#include "app/utf8.h"

namespace orvik {
namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool read_real(std::string_view s, double& out) {
  const std::string t = utf8::strip(s);
  if (t.empty()) return false;
  const auto v = parse_real(t);
  if (!v) return false;
  out = *v;
  // "inf", "nan" and overflowing numbers are no coordinates; the row is skipped like any other junk.
  return std::isfinite(out);
}

bool read_int(std::string_view s, int& out) {
  double d = 0;
  if (!read_real(s, d) || d != std::floor(d)) return false;
  if (d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(d);
  return true;
}

// A box coordinate: a real number of a size that a screen can have.
bool read_coord(std::string_view s, double& out) { return read_real(s, out) && std::fabs(out) < 1e9; }

}  // namespace

std::vector<TsvWord> parse_tsv(std::string_view tsv) {
  std::vector<TsvWord> out;
  auto rows = split(tsv, '\n');
  if (rows.empty()) return out;
  auto strip_cr = [](std::string_view r) { return (!r.empty() && r.back() == '\r') ? r.substr(0, r.size() - 1) : r; };
  const auto head = split(strip_cr(rows[0]), '\t');
  auto col = [&](std::string_view name) -> int {
    for (size_t i = 0; i < head.size(); ++i)
      if (head[i] == name) return static_cast<int>(i);
    return -1;
  };
  const int c_block = col("block_num"), c_par = col("par_num"), c_line = col("line_num"), c_left = col("left"),
            c_top = col("top"), c_w = col("width"), c_h = col("height"), c_conf = col("conf"), c_text = col("text");
  for (int c : {c_block, c_par, c_line, c_left, c_top, c_w, c_h, c_conf, c_text})
    if (c < 0) return out;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto row = strip_cr(rows[r]);
    if (row.empty()) continue;
    const auto cells = split(row, '\t');
    auto cell = [&](int c) -> std::string_view { return static_cast<size_t>(c) < cells.size() ? cells[static_cast<size_t>(c)] : std::string_view{}; };
    TsvWord w;
    if (!read_int(cell(c_block), w.block) || !read_int(cell(c_par), w.par) || !read_int(cell(c_line), w.line) ||
        !read_coord(cell(c_left), w.left) || !read_coord(cell(c_top), w.top) || !read_coord(cell(c_w), w.width) ||
        !read_coord(cell(c_h), w.height))
      continue;
    w.conf = std::string(cell(c_conf));
    w.text = std::string(cell(c_text));
    out.push_back(std::move(w));
  }
  return out;
}

std::string join_tsv_parts(std::string_view upper, std::string_view lower, int split_row, int height) {
  enum { kLevel = 0, kBlock = 2, kTop = 7, kHeight = 9 };
  auto join = [](const std::vector<std::string_view>& cells, size_t changed, const std::string& value) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) row += '\t';
      row += i == changed ? std::string_view(value) : cells[i];
    }
    return row;
  };
  std::string out;
  int last_block = 0;
  auto rows = split(upper, '\n');
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    auto cells = split(rows[r], '\t');
    int block = 0;
    if (r > 0 && cells.size() > kBlock && read_int(cells[kBlock], block)) last_block = std::max(last_block, block);
    if (r > 0 && cells.size() > kHeight && cells[kLevel] == "1") out += join(cells, kHeight, std::to_string(height));
    else out += rows[r];
    out += '\n';
  }
  rows = split(lower, '\n');
  for (size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].empty()) continue;
    auto cells = split(rows[r], '\t');
    int block = 0, top = 0;
    if (cells.size() <= kTop || cells[kLevel] == "1" || !read_int(cells[kBlock], block) || !read_int(cells[kTop], top)) continue;
    std::string row = join(cells, kBlock, std::to_string(block + last_block));
    cells = split(row, '\t');
    out += join(cells, kTop, std::to_string(top + split_row));
    out += '\n';
  }
  return out;
}

ScreenLines lines_from_words(const std::vector<TsvWord>& words, int scale) {
  struct Group {
    std::vector<std::string> words;
    Box box;
  };
  std::vector<Group> groups;
  std::map<std::tuple<int, int, int>, size_t> index;
  const double s = scale;
  for (const auto& w : words) {
    std::string text = utf8::strip(w.text);
    if (text.empty()) continue;
    double conf = 0;
    if (!read_real(w.conf, conf)) conf = 0;
    if (conf < MIN_WORD_CONF) continue;
    const double x = w.left / s, y = w.top / s, ww = w.width / s, hh = w.height / s;
    const auto key = std::make_tuple(w.block, w.par, w.line);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, groups.size()).first;
      groups.push_back({{}, {x, y, x + ww, y + hh}});
    }
    Group& g = groups[it->second];
    g.words.push_back(std::move(text));
    g.box.x1 = std::min(g.box.x1, x);
    g.box.y1 = std::min(g.box.y1, y);
    g.box.x2 = std::max(g.box.x2, x + ww);
    g.box.y2 = std::max(g.box.y2, y + hh);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return std::tie(a.box.y1, a.box.x1) < std::tie(b.box.y1, b.box.x1);
  });
  ScreenLines out;
  out.reserve(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    std::string text;
    for (const auto& w : groups[i].words) {
      if (!text.empty()) text += ' ';
      text += w;
    }
    out.push_back({static_cast<int>(i), std::move(text), groups[i].box});
  }
  return out;
}

int ocr_scale_factor(double ocr_scale, double ratio) {
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double f = std::nearbyint(ocr_scale / std::max(ratio, 1.0));
  if (!(f >= 1.0)) return 1;
  return f > 64.0 ? 64 : static_cast<int>(f);
}

}  // namespace orvik
