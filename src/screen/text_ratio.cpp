#include "screen/text_ratio.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/utf8.h"

namespace orvik {
namespace {

// Per-thread working memory. The longest-match scan keeps "length of the run ending at b[j]" for the
// previous position in a; instead of clearing it, every row gets a fresh serial number and an entry
// counts only when it carries the previous row's number.
struct Hit {
  int j, k;  // position in b and length of the run ending at (i, j)
};

struct Scratch {
  std::vector<char32_t> keys;   // distinct characters of b: direct-table ones first, then `big`
  std::vector<char32_t> big;    // distinct characters of b outside the direct table, sorted
  int big_base = 0;             // key number of big[0]
  std::vector<int> key_count;   // occurrences per key
  std::vector<int> start;       // CSR offsets into pos, size keys+1
  std::vector<int> pos;         // positions in b, grouped by key, ascending within a key
  std::vector<int> fill;        // write cursor per key while building pos
  std::vector<int> b_ids;       // key index of every b[j]
  std::vector<int> a_ids;       // key index of every a[i], or -1 when absent/popular
  std::vector<uint64_t> cells;  // per position of b, shifted by one: (row << 32) | length of the run ending there
  uint64_t row = 1;
  std::vector<Hit> hits;        // every indexed match of the whole-text scan, row by row, j descending (may hold more)
  std::vector<int> row_start;   // hits of row i: [row_start[i], row_start[i + 1])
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
  const auto it = std::lower_bound(s.big.begin(), s.big.end(), c);
  if (it == s.big.end() || *it != c) return -1;
  return s.big_base + static_cast<int>(it - s.big.begin());
}

struct Match {
  int i, j, k;
};

// Longest match over the whole of a and b. Besides the answer it records every indexed match
// (i, j) with the length of the run ending there, row by row, for the searches of the parts.
Match longest_match_all(Scratch& s, std::u32string_view a) {
  const int la = static_cast<int>(a.size());
  int besti = 0, bestj = 0, bestsize = 0;
  // Cells hold (row << 32 | run length). Scanning each row's positions from the right, a write to
  // cell j never hides the previous row's cell j - 1 that a later (smaller) j still has to read.
  if (s.row > 0xFFFF0000ull - static_cast<uint64_t>(la) - 4) {
    std::fill(s.cells.begin(), s.cells.end(), 0);
    s.row = 1;
  }
  s.row += 2;  // rows of an earlier text pair must never look like "the previous row"
  uint64_t* cells = s.cells.data();
  const int* a_ids = s.a_ids.data();
  const int* pos = s.pos.data();
  const int* start = s.start.data();
  s.row_start.resize(static_cast<size_t>(la) + 1);
  Hit* hits = s.hits.data();  // sized by build_index
  int n_hits = 0;
  uint64_t row = s.row;
  for (int i = 0; i < la; ++i) {
    ++row;
    s.row_start[static_cast<size_t>(i)] = n_hits;
    const int id = a_ids[i];
    if (id < 0) continue;  // an empty row: no run continues through a[i]
    const int* first = pos + start[id];
    const int* p = pos + start[id + 1];
    const uint64_t prev_tag = (row - 1) << 32;
    const uint64_t tag = row << 32;
    bool best_in_row = false;
    while (p != first) {
      const int j = *--p;
      // cells[j + 1] belongs to b[j]; cells[0] never carries a row, so j = 0 needs no test.
      // Branch-free on purpose: whether a run continues is data-dependent and mispredicts badly.
      const uint64_t c = cells[j];
      const uint64_t cont = 0 - static_cast<uint64_t>((c & 0xFFFFFFFF00000000ull) == prev_tag);
      const int k = static_cast<int>((c & cont) & 0xFFFFFFFFu) + 1;
      cells[j + 1] = tag | static_cast<uint32_t>(k);
      hits[n_hits++] = {j, k};
      // Longest wins; among equal lengths the earliest in a (earlier rows come first), then the
      // earliest in b (in this row, the last one visited).
      if (k > bestsize || (best_in_row && k == bestsize)) {
        besti = i - k + 1, bestj = j - k + 1, bestsize = k;
        best_in_row = true;
      }
    }
  }
  s.row_start[static_cast<size_t>(la)] = n_hits;
  s.row = row;
  return {besti, bestj, bestsize};
}

// Longest match inside a part, from the recorded runs: a run that ends at (i, j) inside the part
// and is limited to the part is the whole-text run cut at the part's start, so no rescan is needed.
Match longest_match_part(const Scratch& s, int alo, int ahi, int blo, int bhi) {
  int besti = alo, bestj = blo, bestsize = 0;
  const Hit* hits = s.hits.data();
  for (int i = alo; i < ahi; ++i) {
    const Hit* h = hits + s.row_start[static_cast<size_t>(i)];
    const Hit* e = hits + s.row_start[static_cast<size_t>(i) + 1];
    const int room_a = i - alo + 1;
    bool best_in_row = false;
    for (; h != e; ++h) {  // descending j
      const int j = h->j;
      if (j >= bhi) continue;
      if (j < blo) break;
      const int k = std::min({h->k, room_a, j - blo + 1});
      if (k > bestsize || (best_in_row && k == bestsize)) {
        besti = i - k + 1, bestj = j - k + 1, bestsize = k;
        best_in_row = true;
      }
    }
  }
  return {besti, bestj, bestsize};
}

// Grows a core match over characters the index left out (popular ones): backwards, then forwards.
Match extend(Match m, std::u32string_view a, std::u32string_view b, int alo, int ahi, int blo, int bhi) {
  while (m.i > alo && m.j > blo && a[static_cast<size_t>(m.i - 1)] == b[static_cast<size_t>(m.j - 1)])
    --m.i, --m.j, ++m.k;
  while (m.i + m.k < ahi && m.j + m.k < bhi && a[static_cast<size_t>(m.i + m.k)] == b[static_cast<size_t>(m.j + m.k)])
    ++m.k;
  return m;
}

void build_index(Scratch& s, std::u32string_view a, std::u32string_view b) {
  const size_t la = a.size(), lb = b.size();
  // Keys are numbered in order of first appearance in b. Characters of the common alphabets get
  // their number through the direct table in the same pass; the rest (rare) through a sorted side list.
  s.keys.clear();
  s.big.clear();
  s.key_count.clear();
  s.b_ids.resize(lb);
  int* b_ids = s.b_ids.data();
  for (size_t j = 0; j < lb; ++j) {
    const char32_t c = b[j];
    if (c < Scratch::kDirect) {
      int id = s.direct[c];
      if (id < 0) {
        id = s.direct[c] = static_cast<int>(s.keys.size());
        s.keys.push_back(c);
        s.key_count.push_back(0);
      }
      b_ids[j] = id;
      ++s.key_count[static_cast<size_t>(id)];
    } else {
      b_ids[j] = -1;
      s.big.push_back(c);
    }
  }
  if (!s.big.empty()) {
    std::sort(s.big.begin(), s.big.end());
    s.big.erase(std::unique(s.big.begin(), s.big.end()), s.big.end());
    s.big_base = static_cast<int>(s.keys.size());
    s.keys.insert(s.keys.end(), s.big.begin(), s.big.end());
    s.key_count.resize(s.keys.size(), 0);
    for (size_t j = 0; j < lb; ++j)
      if (b_ids[j] < 0) {
        b_ids[j] = key_of(s, b[j]);
        ++s.key_count[static_cast<size_t>(b_ids[j])];
      }
  }
  const size_t nk = s.keys.size();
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
  size_t total_hits = 0;  // the whole-text scan visits exactly these many (i, j) pairs
  for (size_t i = 0; i < la; ++i) {
    int id = key_of(s, a[i]);
    if (id >= 0 && autojunk && s.key_count[static_cast<size_t>(id)] > ntest) id = -1;
    s.a_ids[i] = id;
    if (id >= 0) total_hits += static_cast<size_t>(s.key_count[static_cast<size_t>(id)]);
  }
  if (s.hits.size() < total_hits) s.hits.resize(total_hits);
  if (s.cells.size() < lb + 1) s.cells.resize(lb + 1, 0);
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
  const int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
  size_t total = 0;
  s.todo.clear();
  s.todo.push_back({0, la, 0, lb});
  bool whole = true;
  while (!s.todo.empty()) {
    const auto [alo, ahi, blo, bhi] = s.todo.back();
    s.todo.pop_back();
    const Match core = whole ? longest_match_all(s, a) : longest_match_part(s, alo, ahi, blo, bhi);
    whole = false;
    const Match m = extend(core, a, b, alo, ahi, blo, bhi);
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
  utf8::decode_into(a_utf8, s.ua);
  utf8::decode_into(b_utf8, s.ub);
  // The views stay valid: matching_chars does not touch ua/ub.
  return text_ratio(std::u32string_view(s.ua), std::u32string_view(s.ub));
}

std::vector<std::string> as_list(const json& x) {
  std::vector<std::string> out;
  if (x.is_array()) {
    for (const auto& item : x) {
      std::string t = utf8::strip(json_text(item));
      if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
  }
  if (x.is_null() || (x.is_string() && x.get_ref<const std::string&>().empty())) return out;
  std::string t = utf8::strip(json_text(x));
  if (!t.empty()) out.push_back(std::move(t));
  return out;
}

}  // namespace orvik
