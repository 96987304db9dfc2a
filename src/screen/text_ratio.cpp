#include "screen/text_ratio.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "screen/utf.h"

namespace orvik {
namespace {

// Per-thread working memory. The longest-match scan keeps "length of the run ending at b[j]" for the
// previous and the current position in a; instead of clearing those rows, every row gets a fresh
// serial number and an entry counts only when its stamp is the previous row's number.
struct Scratch {
  std::vector<char32_t> keys;   // distinct characters of b, sorted
  std::vector<int> key_count;   // occurrences per key
  std::vector<int> start;       // CSR offsets into pos, size keys+1
  std::vector<int> pos;         // positions in b, grouped by key, ascending within a key
  std::vector<int> fill;        // write cursor per key while building pos
  std::vector<int> b_ids;       // key index of every b[j]
  std::vector<int> a_ids;       // key index of every a[i], or -1 when absent/popular
  std::array<std::vector<int>, 2> run_len;
  std::array<std::vector<uint64_t>, 2> run_stamp;
  uint64_t row = 1;
  std::vector<std::array<int, 4>> todo;  // stretches still to search: alo, ahi, blo, bhi
  // Direct lookup for the common alphabets (Latin, Cyrillic); -1 = not in b.
  static constexpr char32_t kDirect = 0x500;
  std::array<int, kDirect> direct;
  std::u32string ua, ub;

  Scratch() { direct.fill(-1); }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

int key_of(const Scratch& s, char32_t c) {
  if (c < Scratch::kDirect) return s.direct[c];
  const auto it = std::lower_bound(s.keys.begin(), s.keys.end(), c);
  if (it == s.keys.end() || *it != c) return -1;
  return static_cast<int>(it - s.keys.begin());
}

struct Match {
  int i, j, k;
};

Match longest_match(Scratch& s, std::u32string_view a, std::u32string_view b, int alo, int ahi, int blo,
                    int bhi) {
  int besti = alo, bestj = blo, bestsize = 0;
  // Rows of an earlier search must never look like "the previous row" of this one.
  s.row += 2;
  for (int i = alo; i < ahi; ++i) {
    const uint64_t row = ++s.row;
    const int id = s.a_ids[static_cast<size_t>(i)];
    if (id < 0) continue;  // an empty row: no run continues through a[i]
    auto& cur_len = s.run_len[row & 1];
    auto& cur_stamp = s.run_stamp[row & 1];
    const auto& prev_len = s.run_len[(row - 1) & 1];
    const auto& prev_stamp = s.run_stamp[(row - 1) & 1];
    const int* p = s.pos.data() + s.start[static_cast<size_t>(id)];
    const int* e = s.pos.data() + s.start[static_cast<size_t>(id) + 1];
    if (blo > 0) p = std::lower_bound(p, e, blo);
    for (; p != e; ++p) {
      const int j = *p;
      if (j >= bhi) break;
      int k = 1;
      if (j > 0 && prev_stamp[static_cast<size_t>(j - 1)] == row - 1) k = prev_len[static_cast<size_t>(j - 1)] + 1;
      cur_len[static_cast<size_t>(j)] = k;
      cur_stamp[static_cast<size_t>(j)] = row;
      if (k > bestsize) besti = i - k + 1, bestj = j - k + 1, bestsize = k;
    }
  }
  // Grow the run over characters the index left out (popular ones), first backwards, then forwards.
  while (besti > alo && bestj > blo && a[static_cast<size_t>(besti - 1)] == b[static_cast<size_t>(bestj - 1)])
    --besti, --bestj, ++bestsize;
  while (besti + bestsize < ahi && bestj + bestsize < bhi &&
         a[static_cast<size_t>(besti + bestsize)] == b[static_cast<size_t>(bestj + bestsize)])
    ++bestsize;
  return {besti, bestj, bestsize};
}

void build_index(Scratch& s, std::u32string_view a, std::u32string_view b) {
  const size_t la = a.size(), lb = b.size();
  s.keys.assign(b.begin(), b.end());
  std::sort(s.keys.begin(), s.keys.end());
  s.keys.erase(std::unique(s.keys.begin(), s.keys.end()), s.keys.end());
  const size_t nk = s.keys.size();
  for (size_t k = 0; k < nk; ++k)
    if (s.keys[k] < Scratch::kDirect) s.direct[s.keys[k]] = static_cast<int>(k);

  s.key_count.assign(nk, 0);
  s.b_ids.resize(lb);
  for (size_t j = 0; j < lb; ++j) {
    const int id = key_of(s, b[j]);
    s.b_ids[j] = id;
    ++s.key_count[static_cast<size_t>(id)];
  }
  s.start.resize(nk + 1);
  s.start[0] = 0;
  for (size_t k = 0; k < nk; ++k) s.start[k + 1] = s.start[k] + s.key_count[k];
  s.fill.assign(s.start.begin(), s.start.end() - 1);
  s.pos.resize(lb);
  for (size_t j = 0; j < lb; ++j) s.pos[static_cast<size_t>(s.fill[static_cast<size_t>(s.b_ids[j])]++)] = static_cast<int>(j);

  // Popular characters of a long b are dropped from the index: they can only extend a match.
  const bool autojunk = lb >= 200;
  const int ntest = static_cast<int>(lb / 100 + 1);
  s.a_ids.resize(la);
  for (size_t i = 0; i < la; ++i) {
    int id = key_of(s, a[i]);
    if (id >= 0 && autojunk && s.key_count[static_cast<size_t>(id)] > ntest) id = -1;
    s.a_ids[i] = id;
  }
  for (int t = 0; t < 2; ++t) {
    if (s.run_len[static_cast<size_t>(t)].size() < lb) {
      s.run_len[static_cast<size_t>(t)].resize(lb);
      s.run_stamp[static_cast<size_t>(t)].resize(lb, 0);
    }
  }
}

void clear_direct(Scratch& s) {
  for (char32_t c : s.keys)
    if (c < Scratch::kDirect) s.direct[c] = -1;
}

}  // namespace

size_t matching_chars(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0;
  Scratch& s = scratch();
  build_index(s, a, b);
  size_t total = 0;
  s.todo.clear();
  s.todo.push_back({0, static_cast<int>(a.size()), 0, static_cast<int>(b.size())});
  while (!s.todo.empty()) {
    const auto [alo, ahi, blo, bhi] = s.todo.back();
    s.todo.pop_back();
    const Match m = longest_match(s, a, b, alo, ahi, blo, bhi);
    if (m.k == 0) continue;
    total += static_cast<size_t>(m.k);
    if (alo < m.i && blo < m.j) s.todo.push_back({alo, m.i, blo, m.j});
    if (m.i + m.k < ahi && m.j + m.k < bhi) s.todo.push_back({m.i + m.k, ahi, m.j + m.k, bhi});
  }
  clear_direct(s);
  return total;
}

double text_ratio(std::u32string_view a, std::u32string_view b) {
  const size_t length = a.size() + b.size();
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(matching_chars(a, b)) / static_cast<double>(length);
}

double text_ratio(const std::string& a_utf8, const std::string& b_utf8) {
  Scratch& s = scratch();
  utf8_to_u32(a_utf8, s.ua);
  utf8_to_u32(b_utf8, s.ub);
  // The views stay valid: matching_chars does not touch ua/ub.
  return text_ratio(std::u32string_view(s.ua), std::u32string_view(s.ub));
}

std::vector<std::string> as_list(const json& x) {
  std::vector<std::string> out;
  if (x.is_array()) {
    for (const auto& item : x) {
      std::string t = strip_text(json_text(item));
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  if (x.is_null() || (x.is_string() && x.get_ref<const std::string&>().empty())) return out;
  std::string t = strip_text(json_text(x));
  if (!t.empty()) out.push_back(std::move(t));
  return out;
}

}  // namespace orvik
