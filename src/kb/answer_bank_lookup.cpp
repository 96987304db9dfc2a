// Finding a stored question among the lines on screen.
//
// Every candidate pair is compared with every window of one to three consecutive lines, and the
// best window wins by similarity, then by nearness to the cursor line, then by the user's own bank
// over learned pairs. Shortcuts keep this fast on big banks and long screens without changing the
// result; they only skip (question, window) pairs whose similarity provably stays below both 0.86
// and the best score found so far:
//  - the term prefilter counts shared terms through an inverted index (term -> items) instead of
//    intersecting every item's terms with the screen's;
//  - without containment the similarity is 2*M/(la+lb) with M no larger than the shorter length and
//    no larger than the characters both texts share, so only windows of a near length whose
//    character counts overlap enough are compared;
//  - containment (which lifts a pair to at least 0.9) is found through words: when a text of three
//    or more words lies inside another, its inner words are whole words of the other. The inner
//    words of a question are looked up among the words of the screen lines, the inner words of a
//    window among the words of the question; texts of fewer words are checked directly.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "kb/answer_bank.h"
#include "kb/bank_text.h"
#include "app/utf8.h"
#include "kb/terms.h"
#include "screen/text_ratio.h"

namespace orvik {

namespace {
constexpr double kShareNeeded = 0.6;  // of an item's own terms, on screen
constexpr double kQuestionSim = 0.86;
constexpr double kAnswerSim = 0.8;
constexpr size_t kAnswerLines = 14;
constexpr size_t kMaxWindow = 3;
constexpr size_t kContainMin = 12;
constexpr double kContainFloor = 0.9;

// Normalised texts hold only a-z, 0-9, а-я and the space: 69 symbols, one byte each.
constexpr size_t kSymbols = 70;
constexpr char kSpace = 69;
using Hist = std::array<uint16_t, kSymbols>;

char symbol(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 1);
  if (c >= '0' && c <= '9') return static_cast<char>(c - '0' + 27);
  if (c >= U'а' && c <= U'я') return static_cast<char>(c - U'а' + 37);
  return kSpace;  // nothing else survives normalisation
}

std::string to_code(std::u32string_view s) {
  std::string out(s.size(), 0);
  for (size_t i = 0; i < s.size(); ++i) out[i] = symbol(s[i]);
  return out;
}

std::vector<std::string_view> words_of(std::string_view code) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= code.size(); ++i) {
    if (i == code.size() || code[i] == kSpace) {
      if (i > start) out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return needle.size() <= hay.size() && ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Set bits of a mask. std::popcount is a call into libgcc on baseline x86-64, which has no popcnt
// instruction, and the window scan below counts bits for every pair it looks at.
constexpr int bits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

// The set of symbols of a text as two 64-bit masks.
struct Sig {
  uint64_t lo = 0, hi = 0;
  void add(uint8_t s) { (s < 64 ? lo : hi) |= uint64_t{1} << (s & 63); }
  // Symbols of this set that `o` lacks.
  int missing_in(const Sig& o) const { return bits(lo & ~o.lo) + bits(hi & ~o.hi); }
};

// The symbol counts of a code. It views the code, which must outlive it: a candidate's lives in
// the bank's index, a window's in the window.
struct Profile {
  std::string_view code;
  Hist hist{};
  std::array<uint8_t, kSymbols> present{};  // symbols with a non-zero count, the first `kinds`
  size_t kinds = 0;
  Sig sig;

  Profile() = default;
  explicit Profile(std::string_view c) : code(c) {
    for (char ch : code) {
      const auto s = static_cast<uint8_t>(ch);
      if (hist[s]++ == 0) {
        present[kinds++] = s;
        sig.add(s);
      }
    }
  }
  size_t shared(const Profile& o) const {
    size_t n = 0;
    for (size_t k = 0; k < kinds; ++k) n += std::min(hist[present[k]], o.hist[present[k]]);
    return n;
  }
};

struct Window {
  size_t i, j;  // first and last position in the list of lines
  std::u32string text;
  std::string code;  // the profile's code
  Profile p;
};

struct Score {
  double r;
  long d;  // negative distance to the cursor line
  bool user;
  bool operator>(const Score& o) const { return std::tie(r, d, user) > std::tie(o.r, o.d, o.user); }
};

std::vector<uint32_t>& share_counts(size_t n) {
  thread_local std::vector<uint32_t> counts;
  if (counts.size() < n) counts.assign(n, 0);
  return counts;
}

// Everything about the screen that does not depend on the candidate.
struct ScreenIndex {
  std::vector<Window> windows;
  std::vector<std::array<int, kMaxWindow>> at;  // [i][k-1] -> window index, -1 when it does not fit
  std::vector<uint32_t> by_len;                 // window indices by text length
  std::vector<size_t> sorted_len;               // their lengths and symbol sets, in that order,
  std::vector<Sig> sorted_sig;                  // side by side for the scan of pairs_for
  std::unordered_map<std::string_view, std::vector<uint32_t>> line_words;  // word -> lines holding it
  std::unordered_map<std::string_view, std::vector<uint32_t>> inner_key;   // first inner word -> windows
  std::vector<uint32_t> few_words;  // windows of 12+ characters with fewer than three words
  std::vector<std::string> line_codes;

  explicit ScreenIndex(const std::vector<std::u32string>& texts) {
    const size_t n = texts.size();
    at.assign(n, {-1, -1, -1});
    for (size_t i = 0; i < n; ++i) {
      std::u32string text;
      for (size_t k = 1; k <= kMaxWindow && i + k <= n; ++k) {
        if (k > 1) text += U' ';
        text += texts[i + k - 1];
        std::u32string norm = bank_normalize(std::u32string_view(text));
        std::string code = to_code(norm);
        at[i][k - 1] = static_cast<int>(windows.size());
        windows.push_back({i, i + k - 1, std::move(norm), std::move(code), Profile()});
      }
    }
    // Profiles view their window's code: made once every window has its final place.
    for (auto& w : windows) w.p = Profile(w.code);
    for (const auto& t : texts) line_codes.push_back(to_code(norm_words(std::u32string_view(t))));
    for (uint32_t l = 0; l < n; ++l) {
      for (auto w : words_of(line_codes[l])) {
        auto& v = line_words[w];
        if (v.empty() || v.back() != l) v.push_back(l);
      }
    }
    for (uint32_t w = 0; w < windows.size(); ++w) {
      const std::string_view code = windows[w].p.code;
      if (code.size() < kContainMin) continue;
      const auto ws = words_of(code);
      if (ws.size() >= 3)
        inner_key[ws[1]].push_back(w);
      else
        few_words.push_back(w);
    }
    by_len.resize(windows.size());
    for (uint32_t w = 0; w < windows.size(); ++w) by_len[w] = w;
    std::stable_sort(by_len.begin(), by_len.end(),
                     [&](uint32_t a, uint32_t b) { return windows[a].p.code.size() < windows[b].p.code.size(); });
    for (uint32_t w : by_len) {
      sorted_len.push_back(windows[w].p.code.size());
      sorted_sig.push_back(windows[w].p.sig);
    }
  }

  // The windows that may reach `floor` with question `c`, in window order.
  // `c` is made only when a window passes the cheap bounds: most candidates never need it.
  template <class LazyProfile>
  void pairs_for(std::string_view c_code, const Sig& c_sig, const LazyProfile& c_profile,
                 double floor, std::vector<uint32_t>& out) const {
    out.clear();
    struct {
      std::string_view code;
      Sig sig;
    } c{c_code, c_sig};
    const size_t la = c.code.size();
    // Near lengths: 2*min(la,lb)/(la+lb) >= floor, then the shared-character bound.
    // Shorter windows than floor*la/(2-floor) cannot reach the floor (0.75*la at the lowest floor).
    const auto edge = static_cast<size_t>(floor * static_cast<double>(la) / (2.0 - floor));
    const size_t min_len = edge > 0 ? edge - 1 : 0;  // one below, against rounding
    const auto lo = std::lower_bound(by_len.begin(), by_len.end(), min_len, [&](uint32_t w, size_t len) {
      return windows[w].p.code.size() < len;
    });
    // These are bounds, not the similarity: they are compared a hair below the floor, so that
    // rounding can only let a window through to the exact comparison, never keep one from it.
    const double loose = floor * (1.0 - 1e-9);
    for (size_t k = static_cast<size_t>(lo - by_len.begin()); k < by_len.size(); ++k) {
      const size_t lb = sorted_len[k];
      if (lb == 0) continue;
      const double need = loose * static_cast<double>(la + lb);  // twice the shared count must reach it
      if (lb > la && 2.0 * static_cast<double>(la) < need) break;
      if (2.0 * static_cast<double>(std::min(la, lb)) < need) continue;
      // Every symbol one text has and the other lacks costs at least one of its characters.
      const Sig& ws = sorted_sig[k];
      const size_t bound = std::min(la - std::min(la, static_cast<size_t>(c.sig.missing_in(ws))),
                                    lb - std::min(lb, static_cast<size_t>(ws.missing_in(c.sig))));
      if (2.0 * static_cast<double>(bound) < need) continue;
      if (2.0 * static_cast<double>(c_profile().shared(windows[by_len[k]].p)) < need) continue;
      out.push_back(by_len[k]);
    }
    // Containment only lifts a pair to 0.9; above that floor the similarity must come from the
    // characters themselves, which the bounds above already admit.
    if (la >= kContainMin && floor <= kContainFloor) {
      // The question inside a window.
      const auto qw = words_of(c.code);
      if (qw.size() >= 3) {
        const std::vector<uint32_t>* rarest = nullptr;
        for (size_t k = 1; k + 1 < qw.size(); ++k) {
          const auto f = line_words.find(qw[k]);
          if (f == line_words.end()) {
            rarest = nullptr;
            goto inner_done;
          }
          if (!rarest || f->second.size() < rarest->size()) rarest = &f->second;
        }
        for (uint32_t p : *rarest)
          for (size_t i = p >= kMaxWindow - 1 ? p - (kMaxWindow - 1) : 0; i <= p; ++i)
            for (size_t k = p - i + 1; k <= kMaxWindow; ++k) {
              const int w = at[i][k - 1];
              if (w >= 0 && c.sig.missing_in(windows[w].p.sig) == 0 && contains(windows[w].p.code, c.code))
                out.push_back(static_cast<uint32_t>(w));
            }
      inner_done:;
      } else {
        for (uint32_t w = 0; w < windows.size(); ++w)
          if (c.sig.missing_in(windows[w].p.sig) == 0 && contains(windows[w].p.code, c.code)) out.push_back(w);
      }
      // A window inside the question.
      for (size_t k = 0; k < qw.size(); ++k) {
        const auto f = inner_key.find(qw[k]);
        if (f == inner_key.end()) continue;
        for (uint32_t w : f->second)
          if (windows[w].p.code.size() <= la && windows[w].p.sig.missing_in(c.sig) == 0 &&
              contains(c.code, windows[w].p.code))
            out.push_back(w);
      }
      for (uint32_t w : few_words)
        if (windows[w].p.code.size() <= la && windows[w].p.sig.missing_in(c.sig) == 0 &&
            contains(c.code, windows[w].p.code))
          out.push_back(w);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};
}  // namespace

std::string AnswerBank::code_of(std::u32string_view normalised) { return to_code(normalised); }

std::array<uint64_t, 2> AnswerBank::sig_of(std::string_view code) {
  Sig sig;
  for (char ch : code) sig.add(static_cast<uint8_t>(ch));
  return {sig.lo, sig.hi};
}

std::optional<BankHit> AnswerBank::lookup(const std::vector<ScreenLine>& lines, const ScreenLine* cur) const {
  std::lock_guard lk(mu_);
  if (items_.empty() || lines.empty()) return std::nullopt;
  ensure_index();

  std::vector<std::u32string> texts;
  texts.reserve(lines.size());
  std::u32string joined;
  for (const auto& l : lines) {
    texts.push_back(utf8::decode(l.text));
    if (texts.size() > 1) joined += U' ';
    joined += texts.back();
  }

  // Candidates: items with at least 60 % of their own terms on screen.
  auto screen_terms = search_terms(std::u32string_view(joined));
  std::sort(screen_terms.begin(), screen_terms.end());
  screen_terms.erase(std::unique(screen_terms.begin(), screen_terms.end()), screen_terms.end());
  auto& counts = share_counts(items_.size());
  std::vector<uint32_t> touched;
  for (const auto& t : screen_terms) {
    const auto it = index_.postings.find(t);
    if (it == index_.postings.end()) continue;
    for (uint32_t i : it->second)
      if (counts[i]++ == 0) touched.push_back(i);
  }
  std::vector<uint32_t> cands;
  for (uint32_t i : touched) {
    const auto own = static_cast<double>(items_[i].terms.size());
    if (!items_[i].terms.empty() && counts[i] >= kShareNeeded * own) cands.push_back(i);
    counts[i] = 0;
  }
  if (cands.empty()) return std::nullopt;
  std::sort(cands.begin(), cands.end());

  const ScreenIndex screen(texts);
  const BankItem* best = nullptr;
  const Window* best_w = nullptr;
  Score best_s{0, 0, false};
  std::vector<uint32_t> pairs;
  for (uint32_t ci : cands) {
    const BankItem& item = items_[ci];
    const std::string& code = index_.codes[ci];
    std::optional<Profile> profile;
    const auto lazy = [&]() -> const Profile& {
      if (!profile) profile.emplace(code);
      return *profile;
    };
    const Sig sig{index_.sigs[ci][0], index_.sigs[ci][1]};
    screen.pairs_for(code, sig, lazy, best ? std::max(kQuestionSim, best_s.r) : kQuestionSim, pairs);
    if (pairs.empty()) continue;
    const std::u32string& nq = index_.nq32[ci];
    for (uint32_t wi : pairs) {
      const Window& w = screen.windows[wi];
      const double r = bank_similarity(std::u32string_view(nq), std::u32string_view(w.text));
      if (r < kQuestionSim) continue;
      const long d = cur ? std::labs(static_cast<long>(lines[w.i].id) - static_cast<long>(cur->id)) : 0;
      const Score s{r, -d, item.src == SRC_USER};
      if (!best || s > best_s) {
        best = &item;
        best_w = &w;
        best_s = s;
      }
    }
  }
  if (!best) return std::nullopt;

  BankHit hit;
  hit.item = *best;
  hit.line = lines[best_w->i];
  for (const auto& it : items_)
    if (it.nq == best->nq && it.src == best->src) hit.answers.push_back(it.a);

  // The stored answers among the lines below the question.
  const size_t from = best_w->j + 1, to = std::min(lines.size(), best_w->j + 1 + kAnswerLines);
  std::vector<std::u32string> below;
  for (size_t k = from; k < to; ++k) below.push_back(bank_normalize(std::u32string_view(texts[k])));
  std::vector<size_t> found;
  for (const auto& a : hit.answers) {
    const std::u32string na = bank_normalize(std::u32string_view(utf8::decode(a)));
    double top = -1;
    size_t at = 0;
    for (size_t k = 0; k < below.size(); ++k) {
      const double r = bank_similarity(std::u32string_view(na), std::u32string_view(below[k]));
      if (r > top) {
        top = r;
        at = k;
      }
    }
    if (below.empty() || top < kAnswerSim) return hit;
    if (std::find(found.begin(), found.end(), from + at) == found.end()) found.push_back(from + at);
  }
  hit.answer_lines.emplace();
  for (size_t k : found) hit.answer_lines->push_back(lines[k]);
  return hit;
}

}  // namespace orvik
