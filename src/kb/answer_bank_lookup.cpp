// Finding a stored question among the lines on screen.
//
// Every candidate pair is compared with every window of one to three consecutive lines, and the
// best window wins by similarity, then by nearness to the cursor line, then by the user's own bank
// over learned pairs. Two exact shortcuts keep this fast on big banks and long screens without
// changing the result:
//  - the term prefilter counts shared terms through an inverted index (term -> items) instead of
//    intersecting every item's terms with the screen's;
//  - before the costly similarity of a (question, window) pair, bounds that the similarity can
//    never exceed are checked: the length bound 2*min/(la+lb) and the character-count bound (the
//    matched characters can be no more than the characters both texts share). Containment, which
//    lifts a pair to 0.9, needs one text's character counts to fit within the other's, so pairs
//    that fail that test cannot be lifted either. Pairs skipped this way could not reach the
//    threshold or beat the best score found so far.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <unordered_set>

#include "kb/answer_bank.h"
#include "kb/bank_text.h"
#include "kb/kb_text.h"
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

// Normalised texts hold only a-z, 0-9, а-я and the space: 69 symbols.
constexpr size_t kSymbols = 70;
using Hist = std::array<uint16_t, kSymbols>;

int symbol(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a') + 1;
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0') + 27;
  if (c >= U'а' && c <= U'я') return static_cast<int>(c - U'а') + 37;
  return 69;  // the space (nothing else survives normalisation)
}

struct Profile {
  std::u32string text;
  Hist hist{};
  std::vector<uint8_t> present;  // symbols with a non-zero count

  explicit Profile(std::u32string t) : text(std::move(t)) {
    for (char32_t c : text) {
      const int s = symbol(c);
      if (hist[static_cast<size_t>(s)]++ == 0) present.push_back(static_cast<uint8_t>(s));
    }
  }
  // Whether every character count of this text fits within `o`'s.
  bool fits_in(const Profile& o) const {
    for (uint8_t s : present)
      if (hist[s] > o.hist[s]) return false;
    return true;
  }
  size_t shared(const Profile& o) const {
    size_t n = 0;
    for (uint8_t s : present) n += std::min(hist[s], o.hist[s]);
    return n;
  }
};

struct Window {
  size_t i, j;  // first and last position in the list of lines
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
}  // namespace

std::optional<BankHit> AnswerBank::lookup(const std::vector<ScreenLine>& lines, const ScreenLine* cur) const {
  std::lock_guard lk(mu_);
  if (items_.empty() || lines.empty()) return std::nullopt;
  _ensure_index();

  std::vector<std::u32string> texts;
  texts.reserve(lines.size());
  std::u32string joined;
  for (const auto& l : lines) {
    texts.push_back(kbtext::decode_utf8(l.text));
    if (!joined.empty() || texts.size() > 1) joined += U' ';
    joined += texts.back();
  }

  // Candidates: items with at least 60 % of their own terms on screen.
  auto screen_terms = _terms(std::u32string_view(joined));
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

  // Windows of one to three lines, normalised once.
  std::vector<Window> windows;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u32string text;
    for (size_t k = 1; k <= kMaxWindow && i + k <= lines.size(); ++k) {
      if (k > 1) text += U' ';
      text += texts[i + k - 1];
      windows.push_back({i, i + k - 1, Profile(_norm(std::u32string_view(text)))});
    }
  }

  const BankItem* best = nullptr;
  const Window* best_w = nullptr;
  Score best_s{0, 0, false};
  for (uint32_t ci : cands) {
    const BankItem& item = items_[ci];
    const Profile c(kbtext::decode_utf8(item.nq));
    const size_t la = c.text.size();
    for (const Window& w : windows) {
      const size_t lb = w.p.text.size();
      if (lb == 0) continue;
      const double sum = static_cast<double>(la + lb);
      const bool may_contain =
          la >= kContainMin && lb >= kContainMin && (la <= lb ? c.fits_in(w.p) : w.p.fits_in(c));
      if (!may_contain) {
        const double floor = best ? std::max(kQuestionSim, best_s.r) : kQuestionSim;
        if (2.0 * static_cast<double>(std::min(la, lb)) / sum < floor) continue;
        if (2.0 * static_cast<double>(c.shared(w.p)) / sum < floor) continue;
      }
      const double r = _sim(std::u32string_view(c.text), std::u32string_view(w.p.text));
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
  for (size_t k = from; k < to; ++k) below.push_back(_norm(std::u32string_view(texts[k])));
  std::vector<size_t> found;
  for (const auto& a : hit.answers) {
    const std::u32string na = _norm(std::u32string_view(kbtext::decode_utf8(a)));
    double top = -1;
    size_t at = 0;
    for (size_t k = 0; k < below.size(); ++k) {
      const double r = _sim(std::u32string_view(na), std::u32string_view(below[k]));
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
