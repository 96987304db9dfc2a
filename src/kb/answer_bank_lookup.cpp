// Finding a stored question among the lines on screen.
//
// Every candidate pair is compared with every window of one to three consecutive lines, and the
// best window wins by similarity, then by nearness to the cursor line, then by the user's own bank
// over learned pairs. Shortcuts keep this fast on big banks and long screens without changing the
// result; they only skip (question, window) pairs whose similarity provably stays below both 0.86
// and the best score found so far:
//  - the term prefilter counts shared terms through an inverted index (term -> items) instead of
//    intersecting every item's terms with the screen's;
//  - without containment the similarity is 2*M/(la+lb) with M no larger than the shorter length,
//    the characters both texts share, and the longest common subsequence (the matching blocks are
//    one). So only windows of a near length are looked at; the question's characters each window
//    lacks are counted 64 windows at a time (window_lack.h), the biggest expected lacks first;
//    the few pairs left get the common subsequence, counted a machine word of the question at a
//    time;
//  - containment (which lifts a pair to at least 0.9) is found through words: when a text of three
//    or more words lies inside another, its inner words are whole words of the other, and
//    neighbours there too. A question whose inner neighbours never stand side by side on screen
//    lies in no window; the others are looked for around the fewest lines that hold one of their
//    inner words or pairs of inner neighbours.
//    A window inside a question is looked up by a pair of its inner neighbours (by its one inner
//    word when it has three words) among the question's neighbours; texts of fewer words are
//    checked directly.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kb/answer_bank.h"
#include "kb/bank_text.h"
#include "app/utf8.h"
#include "kb/terms.h"
#include "kb/window_lack.h"
#include "screen/text_ratio.h"

namespace orvik {

namespace {
constexpr double kShareNeeded = 0.6;  // of an item's own terms, on screen
constexpr double kQuestionSim = 0.86;
constexpr double kAnswerSim = 0.8;
constexpr size_t kAnswerLines = 14;
constexpr size_t kMaxWindow = 3;
constexpr size_t kContainMin = 12;
constexpr size_t kCandidatesForTwo = 512;  // enough work to be worth a second thread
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

// The character of a symbol: a code is its normal form again, character for character.
char32_t character(char s) {
  const auto v = static_cast<uint8_t>(s);
  if (v >= 1 && v <= 26) return U'a' + (v - 1);
  if (v >= 27 && v <= 36) return U'0' + (v - 27);
  if (v >= 37 && v <= 68) return U'а' + (v - 37);
  return U' ';
}

// A word's hash: FNV-1a over its code, a byte per character, which is faster than the library's
// hash of a view for words of a few bytes. The bank's index hashes its questions' words with the
// same two steps.
constexpr uint32_t kWordHashStart = 2166136261u;
constexpr uint32_t word_hash_step(uint32_t h, uint8_t byte) { return (h ^ byte) * 16777619u; }
// Appends the hashes of the words of a normal form.
void hash_words(std::u32string_view norm, std::vector<uint32_t>& out) {
  uint32_t h = kWordHashStart;
  bool in_word = false;
  for (char32_t c : norm) {
    if (c == U' ') {
      if (in_word) out.push_back(h);
      h = kWordHashStart;
      in_word = false;
    } else {
      h = word_hash_step(h, static_cast<uint8_t>(symbol(c)));
      in_word = true;
    }
  }
  if (in_word) out.push_back(h);
}
// Two words side by side, as one hash of their hashes.
uint32_t pair_hash(uint32_t first, uint32_t second) {
  return static_cast<uint32_t>(((uint64_t{first} << 32 | second) * 0x9E3779B97F4A7C15ull) >> 32);
}
// Lists of places by the hash of a word, in an open-addressed table: a screen has a few thousand
// words and every candidate question asks for each of its own. Two words of one hash share a
// list, which only adds places to the exact containment check that follows every use.
// Places are added first and `finish` then lays every list out in one array, so that a screen's
// thousands of short lists cost no allocation each, to make or to free.
class WordIndex {
 public:
  using List = std::span<const uint32_t>;  // empty when the word is absent

  // Adds `place` to the list of `hash`, unless it is the last place added there.
  void add(uint32_t hash, uint32_t place) {
    const uint32_t bit = filter_bit(hash);
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    if ((last_.size() + 1) * 2 > slots_.size()) grow();
    const size_t at = probe(hash);
    if (slots_[at] == 0) {
      keys_[at] = hash;
      last_.push_back(UINT32_MAX);
      start_.push_back(0);
      slots_[at] = static_cast<uint32_t>(last_.size());
    }
    const uint32_t list = slots_[at] - 1;
    if (last_[list] == place) return;
    last_[list] = place;
    ++start_[list];
    added_.push_back({list, place});
  }
  // Lays the lists out; none may be added to afterwards.
  void finish() {
    // start_ holds each list's length: it becomes where each list starts, then (while placing)
    // where its next place goes, and at last where it ends.
    uint32_t total = 0;
    for (uint32_t& s : start_) total += std::exchange(s, total);
    places_.resize(total);
    for (const auto& [list, place] : added_) places_[start_[list]++] = place;
    // Each list now starts where the one before it ends.
    std::vector<std::array<uint32_t, 2>>().swap(added_);
    last_ = std::move(start_);  // the ends
    start_.clear();
  }
  bool empty() const { return last_.empty(); }
  List find(uint32_t hash) const {
    const uint32_t bit = filter_bit(hash);
    if (!(filter_[bit / 64] >> (bit % 64) & 1)) return {};  // most words asked for are absent
    const size_t at = probe(hash);
    if (!slots_[at]) return {};
    const uint32_t list = slots_[at] - 1;
    const uint32_t from = list ? last_[list - 1] : 0;
    return List(places_.data() + from, last_[list] - from);
  }

 private:
  // One bit of a 65536-bit filter per word held: an absent word is mostly told by one load.
  static uint32_t filter_bit(uint32_t hash) { return (hash * 0x85EBCA6Bu) >> 16; }
  size_t probe(uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t at = (hash * 0x9E3779B1u) & mask;
    while (slots_[at] && keys_[at] != hash) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<uint32_t> keys = std::move(keys_), slots = std::move(slots_);
    const size_t size = std::max<size_t>(1024, slots.size() * 2);
    keys_.assign(size, 0);
    slots_.assign(size, 0);
    for (size_t k = 0; k < slots.size(); ++k)
      if (slots[k]) {
        const size_t at = probe(keys[k]);
        keys_[at] = keys[k];
        slots_[at] = slots[k];
      }
  }
  std::vector<uint64_t> filter_ = std::vector<uint64_t>(65536 / 64);
  std::vector<uint32_t> keys_, slots_;  // slot: 1 + the list's number, 0 when free
  // While adding: each list's last place and its length. Once finished: where each list ends.
  std::vector<uint32_t> last_, start_;
  std::vector<std::array<uint32_t, 2>> added_;  // (list, place), in the order added
  std::vector<uint32_t> places_;                // once finished: the lists one after another
};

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

// The symbol counts of a text for the shared-character bound, one byte each, the most frequent
// symbols first: the space, then the letters of Russian text by frequency, then the rest. A text of
// 255 or more characters may overflow a byte and is not counted: its pairs take the exact path.
constexpr size_t kCountsSize = 80;  // kSymbols, rounded up to whole 16-byte rows
using Counts = std::array<uint8_t, kCountsSize>;

constexpr std::array<uint8_t, kSymbols> frequency_ranks() {
  std::array<uint8_t, kSymbols> rank{};
  const char32_t order[] = {U'о', U'е', U'а', U'и', U'н', U'т', U'с', U'р', U'в', U'л', U'к',
                            U'м', U'д', U'п', U'у', U'я', U'ы', U'ь', U'г', U'з', U'б', U'ч',
                            U'й', U'х', U'ж', U'ш', U'ю', U'ц', U'щ', U'э', U'ф', U'ъ'};
  std::array<bool, kSymbols> placed{};
  uint8_t next = 0;
  rank[static_cast<size_t>(kSpace)] = next++;
  placed[static_cast<size_t>(kSpace)] = true;
  for (char32_t c : order) {
    rank[c - U'а' + 37] = next++;
    placed[c - U'а' + 37] = true;
  }
  for (size_t s = 0; s < kSymbols; ++s)
    if (!placed[s]) rank[s] = next++;
  return rank;
}
constexpr auto kRank = frequency_ranks();

constexpr size_t kMaxCounted = 254;

// Sum over the first `n` bytes (a multiple of 16) of min(a, b): the characters two texts share.
inline unsigned shared_counts(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
  __m128i sum = _mm_setzero_si128();
  for (size_t k = 0; k < n; k += 16) {
    const __m128i m = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(m, _mm_setzero_si128()));
  }
  return static_cast<unsigned>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
#else
  unsigned sum = 0;
  for (size_t k = 0; k < n; ++k) sum += std::min(a[k], b[k]);
  return sum;
#endif
}

__extension__ using U128 = unsigned __int128;

// The length of the longest common subsequence of a fixed text and others, by the bit-vector
// method: one pass over the other text, a machine word of the fixed text at a time.
class Subsequence {
 public:
  // Takes a new fixed text, keeping the buffers of the last one.
  void assign(std::string_view a) {
    words_ = (a.size() + 63) / 64;
    la_ = a.size();
    masks_.assign(kSymbols * words_, 0);
    // Locals: the masks' stores could otherwise change the sizes, as far as the compiler knows.
    const size_t words = words_;
    uint64_t* masks = masks_.data();
    for (size_t i = 0; i < a.size(); ++i) masks[static_cast<uint8_t>(a[i]) * words + i / 64] |= uint64_t{1} << (i % 64);
    v_.resize(words_);
  }
  // Whether the common subsequence with `b` reaches `need` characters. It stops as soon as the
  // rest of `b` could not make up for what is missing.
  bool reaches(std::string_view b, double need) {
    if (words_ == 1) return reaches_in<uint64_t>(b, need);
    if (words_ == 2) return reaches_in<U128>(b, need);
    return static_cast<double>(with(b)) >= need;
  }
  size_t with(std::string_view b) {
    if (words_ == 0) return 0;
    std::fill(v_.begin(), v_.end(), ~uint64_t{0});
    for (char ch : b) {
      const uint64_t* m = &masks_[static_cast<uint8_t>(ch) * words_];
      bool carry = false;
      for (size_t w = 0; w < words_; ++w) {
        const uint64_t u = v_[w] & m[w];
        uint64_t sum;
        const bool c1 = __builtin_add_overflow(v_[w], u, &sum);
        const bool c2 = __builtin_add_overflow(sum, uint64_t{carry}, &sum);
        carry = c1 || c2;
        v_[w] = sum | (v_[w] & ~m[w]);
      }
    }
    size_t zeros = 0;
    for (size_t w = 0; w < words_; ++w) {
      const size_t bits_here = std::min<size_t>(64, la_ - w * 64);
      const uint64_t live = bits_here == 64 ? ~uint64_t{0} : (uint64_t{1} << bits_here) - 1;
      zeros += static_cast<size_t>(bits(~v_[w] & live));
    }
    return zeros;
  }

 private:
  // A fixed text of at most 64 or 128 characters: the whole bit vector in one integer, whose
  // addition carries across its machine words.
  template <class V>
  bool reaches_in(std::string_view b, double need) const {
    constexpr size_t w = sizeof(V) / sizeof(uint64_t);
    const V live = la_ == w * 64 ? ~V{0} : (V{1} << la_) - 1;
    const auto found = [&](V v) {
      size_t n = 0;
      for (size_t k = 0; k < w; ++k) n += static_cast<size_t>(bits(static_cast<uint64_t>((~v & live) >> (64 * k))));
      return static_cast<double>(n);
    };
    V v = ~V{0};
    const size_t lb = b.size();
    for (size_t i = 0; i < lb; ++i) {
      const uint64_t* mp = &masks_[static_cast<uint8_t>(b[i]) * w];
      V m = mp[0];
      if constexpr (w == 2) m |= V{mp[1]} << 64;
      const V u = v & m;
      v = (v + u) | (v & ~m);
      // Each character left adds one at most.
      if ((i & 15) == 15 && found(v) + static_cast<double>(lb - i - 1) < need) return false;
    }
    return found(v) >= need;
  }

  size_t words_ = 0, la_ = 0;
  std::vector<uint64_t> masks_;
  std::vector<uint64_t> v_;
};

// The symbol counts of a code. It views the code, which must outlive it: a candidate's lives in
// the bank's index, a window's in the screen index.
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
  std::u32string_view text;  // the normal form, in the screen index
  std::string_view code;     // the normal form one byte per character, in the screen index
  Sig sig;  // its set of symbols
  Counts counts{};
};

// One bit of 64 for a word, by its hash: a set of words in one machine word.
constexpr uint64_t word_bit(uint32_t hash) { return uint64_t{1} << (hash >> 26); }

// What the scan of one candidate question needs; the parts the cheap bounds usually make
// unnecessary are made on first use.
struct Candidate {
  std::string_view code;
  const uint64_t* sig_words;  // its symbol set, read only by the checks that need it
  const Counts* counts;  // null when the question is too long to be counted in bytes
  const uint16_t* lack_off;  // its symbols for the first bound (window_lack::Query)
  const uint8_t* lack_count;
  size_t lack_n;
  const uint32_t* word_hashes;  // of its words, in order
  size_t words;
  // Made on first use, in the scanning thread's own storage.
  Profile* profile_;
  Subsequence* subsequence_;
  bool profile_made = false, subsequence_made = false;
  Sig sig() const { return Sig{sig_words[0], sig_words[1]}; }
  const Profile& profile() {
    if (!profile_made) *profile_ = Profile(code);
    profile_made = true;
    return *profile_;
  }
  Subsequence& subsequence() {
    if (!subsequence_made) subsequence_->assign(code);
    subsequence_made = true;
    return *subsequence_;
  }
};

// A flag one thread raises once and another waits for. The waits of a lookup are a few
// milliseconds at most, so the waiting thread spins: a sleeping one takes about as long again to
// be woken on a busy machine. It yields its core after the first millisecond or so.
class Signal {
 public:
  void set() { on_.store(true, std::memory_order_release); }
  void wait() const {
    for (unsigned spins = 0; !on_.load(std::memory_order_acquire); ++spins) {
      if (spins < (1u << 15)) {
#if defined(__SSE2__)
        _mm_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  std::atomic<bool> on_{false};
};

struct Score {
  double r;
  long d;  // negative distance to the cursor line
  bool user;
  bool operator>(const Score& o) const { return std::tie(r, d, user) > std::tie(o.r, o.d, o.user); }
  bool operator==(const Score& o) const = default;
};

// Everything about the screen that does not depend on the candidate. Its windows view its own
// strings: it stays where it is made.
struct ScreenIndex {
  std::u32string texts_;  // the windows' normal forms, one after another
  std::string codes_;     // and their codes
  mutable std::once_flag profiles_made_;
  mutable std::vector<Profile> profiles_;
  std::vector<Window> windows;
  std::vector<std::array<int, kMaxWindow>> at;  // [i][k-1] -> window index, -1 when it does not fit
  std::vector<uint32_t> by_len;                 // window indices by text length
  std::vector<size_t> sorted_len;               // their lengths and symbol sets, in that order,
  std::vector<Sig> sorted_sig;                  // side by side for the scan of pairs_for
  std::vector<Counts> sorted_counts;
  std::vector<window_lack::Block> blocks;       // 64 of the sorted windows each
  std::vector<uint32_t> from_len;               // [n]: the first sorted window of n or more characters
  WordIndex line_words;  // word -> lines holding it
  // Two words side by side anywhere on screen (across line ends too, as windows join lines) ->
  // the lines where the second of them stands.
  WordIndex word_pairs;
  WordIndex inner_key;       // the inner word -> windows of exactly three words
  WordIndex inner_pair_key;  // two inner words side by side -> windows of four or more words
  std::vector<uint32_t> few_words;  // windows of 12+ characters with fewer than three words
  // Per window, one bit per inner word by its hash (windows of three or more words): apart from
  // the windows, as most windows a question asks for are told from it alone.
  std::vector<uint64_t> inner_words;

  explicit ScreenIndex(const std::vector<std::u32string>& texts) {
    const size_t n = texts.size();
    at.assign(n, {-1, -1, -1});
    // Each line is lowered once: a window's text lowered is its lines' lowered texts joined. The
    // texts of every line and window go into a few long strings, which cost one allocation each.
    std::u32string lowered;
    std::vector<size_t> lowered_at{0};
    for (const auto& t : texts) {
      lowered += bank_lower(t);
      lowered_at.push_back(lowered.size());
    }
    const auto line_lowered = [&](size_t l) {
      return std::u32string_view(lowered).substr(lowered_at[l], lowered_at[l + 1] - lowered_at[l]);
    };
    // Each line's normal form without the option prefix, and the hashes of its words, all lines in
    // a row. A window's words are those of its lines in order, but for an option prefix left out
    // in front: its pairs of neighbouring words are among the screen's.
    std::u32string line_norms, norm;
    std::vector<size_t> norm_at{0};
    std::vector<uint32_t> hashes;       // the words of every line, line after line
    std::vector<uint32_t> words_at{0};  // where each line's start there
    for (uint32_t l = 0; l < n; ++l) {
      norm_words_lowered_into(line_lowered(l), norm);
      line_norms += norm;
      norm_at.push_back(line_norms.size());
      hash_words(norm, hashes);
      for (size_t k = words_at.back(); k < hashes.size(); ++k) {
        line_words.add(hashes[k], l);
        if (k > 0) word_pairs.add(pair_hash(hashes[k - 1], hashes[k]), l);
      }
      words_at.push_back(static_cast<uint32_t>(hashes.size()));
    }
    line_words.finish();
    word_pairs.finish();
    const auto line_norm = [&](size_t l) {
      return std::u32string_view(line_norms).substr(norm_at[l], norm_at[l + 1] - norm_at[l]);
    };
    // On how many lines each pair of neighbouring words stands, by the place of its first word.
    std::vector<uint32_t> pair_lines(hashes.size(), 0);
    for (size_t g = 0; g + 1 < hashes.size(); ++g)
      pair_lines[g] = static_cast<uint32_t>(word_pairs.find(pair_hash(hashes[g], hashes[g + 1])).size());

    // The windows: the normal form of lines joined is their normal forms joined by a space, once
    // the option prefix of the whole is taken off the first. Only a prefix running past the first
    // line (a line "а" above one ") ...") needs the whole window normalised.
    windows.reserve(n * kMaxWindow);
    inner_words.reserve(n * kMaxWindow);
    std::vector<size_t> text_at{0};
    std::u32string text, first;
    std::vector<uint32_t> own;    // a window's word hashes, when they are not a stretch of the lines'
    std::vector<uint32_t> own_pairs;
    for (size_t i = 0; i < n; ++i) {
      text.clear();
      size_t first_cut = SIZE_MAX;  // the prefix `first` was made without
      for (size_t k = 1; k <= kMaxWindow && i + k <= n; ++k) {
        if (k > 1) text += U' ';
        text += line_lowered(i + k - 1);
        const size_t cut = kOptionPrefix.match(text);
        const size_t from = texts_.size();
        const auto join = [&](std::u32string_view part) {
          if (part.empty()) return;
          if (texts_.size() > from) texts_ += U' ';
          texts_ += part;
        };
        // The window's words: a stretch of the lines' words, or its own.
        const uint32_t* words = hashes.data() + words_at[i];
        size_t word_count = words_at[i + k] - words_at[i];
        const uint32_t* pairs = pair_lines.data() + words_at[i];
        if (cut == 0) {
          for (size_t l = i; l < i + k; ++l) join(line_norm(l));
        } else {
          if (cut <= line_lowered(i).size()) {
            if (cut != first_cut) {
              norm_words_lowered_into(line_lowered(i).substr(cut), first);
              first_cut = cut;
            }
            join(first);
            for (size_t l = i + 1; l < i + k; ++l) join(line_norm(l));
          } else {
            bank_normalize_lowered_into(text, norm);
            join(norm);
          }
          own.clear();
          hash_words(std::u32string_view(texts_).substr(from), own);
          own_pairs.assign(own.size(), 0);
          for (size_t g = 0; g + 1 < own.size(); ++g)
            own_pairs[g] = static_cast<uint32_t>(word_pairs.find(pair_hash(own[g], own[g + 1])).size());
          words = own.data();
          word_count = own.size();
          pairs = own_pairs.data();
        }
        text_at.push_back(texts_.size());
        const auto w = static_cast<uint32_t>(windows.size());
        at[i][k - 1] = static_cast<int>(w);
        windows.push_back({i, i + k - 1, {}, {}, Sig(), Counts{}});
        inner_words.push_back(0);
        if (texts_.size() - from < kContainMin) continue;
        if (word_count < 3) {
          few_words.push_back(w);
          continue;
        }
        for (size_t g = 1; g + 1 < word_count; ++g) inner_words[w] |= word_bit(words[g]);
        if (word_count == 3) {
          inner_key.add(words[1], w);
          continue;
        }
        // Any two inner neighbours would do, since a question holding the window holds them side
        // by side; the pair on the fewest lines keeps the lists short.
        size_t key = 1;
        for (size_t g = 2; g + 2 < word_count; ++g)
          if (pairs[g] < pairs[key]) key = g;
        inner_pair_key.add(pair_hash(words[key], words[key + 1]), w);
      }
    }
    // Views, codes, symbol sets and counts are made once the texts have their final place, in
    // one pass over each window's text.
    codes_.resize(texts_.size());
    for (size_t w = 0; w < windows.size(); ++w) {
      Window& win = windows[w];
      const size_t from = text_at[w], size = text_at[w + 1] - from;
      win.text = std::u32string_view(texts_).substr(from, size);
      win.code = std::string_view(codes_).substr(from, size);
      char* code = codes_.data() + from;
      const bool counted = size <= kMaxCounted;
      for (size_t k = 0; k < size; ++k) {
        const char s = symbol(win.text[k]);
        code[k] = s;
        win.sig.add(static_cast<uint8_t>(s));
        if (counted) ++win.counts[kRank[static_cast<uint8_t>(s)]];
      }
    }
    inner_key.finish();
    inner_pair_key.finish();
    by_len.resize(windows.size());
    for (uint32_t w = 0; w < windows.size(); ++w) by_len[w] = w;
    std::stable_sort(by_len.begin(), by_len.end(),
                     [&](uint32_t a, uint32_t b) { return windows[a].code.size() < windows[b].code.size(); });
    for (uint32_t w : by_len) {
      sorted_len.push_back(windows[w].code.size());
      sorted_sig.push_back(windows[w].sig);
      sorted_counts.push_back(windows[w].counts);
    }
    const size_t longest = sorted_len.empty() ? 0 : sorted_len.back();
    from_len.resize(longest + 2);
    for (size_t len = 0, k = 0; len < from_len.size(); ++len) {
      while (k < sorted_len.size() && sorted_len[k] < len) ++k;
      from_len[len] = static_cast<uint32_t>(k);
    }
    constexpr size_t lanes = window_lack::kLanes;
    blocks.resize((by_len.size() + lanes - 1) / lanes);
    for (size_t k = 0; k < by_len.size(); ++k) {
      window_lack::Block& b = blocks[k / lanes];
      const size_t lane = k % lanes;
      b.len[lane] = static_cast<uint16_t>(std::min<size_t>(sorted_len[k], 0xFFFF));
      for (size_t j = 0; j < kCountsSize; ++j)
        b.rows[j][lane] = sorted_len[k] <= kMaxCounted ? sorted_counts[k][j] : uint8_t{255};
    }
  }

  // A window's symbol counts in full, for the pairs of a text too long to be counted in bytes: made
  // for every window the first time one is asked for, which few screens ever need.
  const Profile& profile(size_t w) const {
    std::call_once(profiles_made_, [&] {
      profiles_.reserve(windows.size());
      for (const auto& win : windows) profiles_.emplace_back(win.code);
    });
    return profiles_[w];
  }

  ScreenIndex(const ScreenIndex&) = delete;
  ScreenIndex& operator=(const ScreenIndex&) = delete;

  // Whether window `w` may hold question `c` (`inside`) or lie inside it: every character of the
  // smaller text, counted, is in the bigger one. Texts too long to be counted pass.
  bool may_contain(const Candidate& c, uint32_t w, bool inside) const {
    const Window& win = windows[w];
    const size_t small = inside ? c.code.size() : win.code.size();
    if ((inside ? win.code.size() : c.code.size()) < small) return false;
    if ((inside ? c.sig().missing_in(win.sig) : win.sig.missing_in(c.sig())) != 0) return false;
    if (!c.counts || win.code.size() > kMaxCounted) return true;
    return shared_counts(c.counts->data(), win.counts.data(), kCountsSize) == small;
  }

  // The windows that may reach `floor` with question `c`, in window order.
  void pairs_for(Candidate& c, double floor, window_lack::WithinFn within, std::vector<uint32_t>& out) const {
    out.clear();
    const size_t la = c.code.size();
    // Near lengths: 2*min(la,lb)/(la+lb) >= floor, then the shared-character bound.
    // Shorter windows than floor*la/(2-floor) cannot reach the floor (0.75*la at the lowest floor).
    const auto edge = static_cast<size_t>(floor * static_cast<double>(la) / (2.0 - floor));
    const size_t min_len = edge > 0 ? edge - 1 : 0;  // one below, against rounding

    // These are bounds, not the similarity: they are compared a hair below the floor, so that
    // rounding can only let a window through to the exact comparison, never keep one from it.
    const double loose = floor * (1.0 - 1e-9);
    // Longer windows than la*(2-floor)/floor cannot reach it either (one above, against rounding).
    const auto max_len = static_cast<size_t>(static_cast<double>(la) * (2.0 - loose) / loose) + 1;
    const size_t from = from_len[std::min(min_len, from_len.size() - 1)];
    const size_t to = from_len[std::min(max_len + 1, from_len.size() - 1)];
    const uint8_t* cc = c.counts ? c.counts->data() : nullptr;
    const auto consider = [&](size_t k) {
      const size_t lb = sorted_len[k];
      if (lb == 0) return;
      const double need = loose * static_cast<double>(la + lb);  // twice the shared count must reach it
      if (2.0 * static_cast<double>(std::min(la, lb)) < need) return;
      if (cc && lb <= kMaxCounted) {
        const uint8_t* wc = sorted_counts[k].data();
        if (2.0 * shared_counts(cc, wc, kCountsSize) < need) return;
      } else {
        // Every symbol one text has and the other lacks costs at least one of its characters.
        const Sig& ws = sorted_sig[k];
        const size_t bound = std::min(la - std::min(la, static_cast<size_t>(c.sig().missing_in(ws))),
                                      lb - std::min(lb, static_cast<size_t>(ws.missing_in(c.sig()))));
        if (2.0 * static_cast<double>(bound) < need) return;
        if (2.0 * static_cast<double>(c.profile().shared(profile(by_len[k]))) < need) return;
      }
      if (!c.subsequence().reaches(windows[by_len[k]].code, need / 2.0)) return;
      out.push_back(by_len[k]);
    };
    if (cc) {
      // 64 windows at a time through the counts; the few left are checked one by one.
      constexpr size_t lanes = window_lack::kLanes;
      const auto query = window_lack::make_query(c.lack_off, c.lack_count, c.lack_n, la, loose);
      constexpr size_t kRun = 16;  // blocks per call
      std::array<uint64_t, kRun> passes;
      for (size_t first = from / lanes; first * lanes < to; first += kRun) {
        const size_t run = std::min(kRun, (to + lanes - 1) / lanes - first);
        within(query, blocks.data() + first, run, passes.data());
        for (size_t r = 0; r < run; ++r) {
          const size_t b = first + r;
          uint64_t pass = passes[r];
          if (b * lanes < from) pass &= ~uint64_t{0} << (from - b * lanes);
          if (b * lanes + lanes > to) pass &= (uint64_t{1} << (to - b * lanes)) - 1;
          while (pass) {
            const auto lane = static_cast<size_t>(__builtin_ctzll(pass));
            pass &= pass - 1;
            consider(b * lanes + lane);
          }
        }
      }
    } else {
      for (size_t k = from; k < to; ++k) consider(k);
    }
    // Containment only lifts a pair to 0.9; above that floor the similarity must come from the
    // characters themselves, which the bounds above already admit.
    if (la >= kContainMin && floor <= kContainFloor) {
      // The question inside a window.
      const uint32_t* qh = c.word_hashes;
      const size_t nw = c.words;
      if (nw >= 3) {
        // A window holding it holds its inner words side by side: the line where the second of
        // each pair of inner neighbours stands, and a line of each inner word. Most questions
        // have a pair that stands nowhere on screen; for the others the fewest such lines are
        // looked through.
        const WordIndex::List rarest = [&]() -> WordIndex::List {
          WordIndex::List fewest;
          const auto fewer = [&](WordIndex::List f) {
            if (!f.empty() && (fewest.empty() || f.size() < fewest.size())) fewest = f;
            return !f.empty();
          };
          for (size_t k = 1; k + 2 < nw; ++k)
            if (!fewer(word_pairs.find(pair_hash(qh[k], qh[k + 1])))) return {};
          for (size_t k = 1; k + 1 < nw; ++k)
            if (!fewer(line_words.find(qh[k]))) return {};
          return fewest;
        }();
        for (uint32_t p : rarest)
          for (size_t i = p >= kMaxWindow - 1 ? p - (kMaxWindow - 1) : 0; i <= p; ++i)
            for (size_t k = p - i + 1; k <= kMaxWindow; ++k) {
              const int w = at[i][k - 1];
              if (w >= 0 && may_contain(c, static_cast<uint32_t>(w), true) && contains(windows[w].code, c.code))
                out.push_back(static_cast<uint32_t>(w));
            }
      } else {
        for (uint32_t w = 0; w < windows.size(); ++w)
          if (may_contain(c, w, true) && contains(windows[w].code, c.code)) out.push_back(w);
      }
      // A window inside the question.
      // Its inner words are words of the question: the bits of their hashes among the question's,
      // made once a window is found to check.
      uint64_t own_words = 0;
      bool own_made = false;
      const auto check_inside = [&](WordIndex::List f) {
        if (f.empty()) return;
        if (!own_made) {
          for (size_t k = 0; k < nw; ++k) own_words |= word_bit(qh[k]);
          own_made = true;
        }
        for (uint32_t w : f)
          if ((inner_words[w] & ~own_words) == 0 && may_contain(c, w, false) &&
              contains(c.code, windows[w].code))
            out.push_back(w);
      };
      // Its inner words follow a space and precede one there, so they are inner words of the
      // question too: neither its first word nor its last.
      if (!inner_key.empty())
        for (size_t k = 1; k + 1 < nw; ++k) check_inside(inner_key.find(qh[k]));
      // A window of four or more words: its key pair of inner words stands side by side in the
      // question.
      if (!inner_pair_key.empty())
        for (size_t k = 1; k + 2 < nw; ++k) check_inside(inner_pair_key.find(pair_hash(qh[k], qh[k + 1])));
      for (uint32_t w : few_words)
        if (may_contain(c, w, false) && contains(c.code, windows[w].code)) out.push_back(w);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};
}  // namespace

void AnswerBank::index_item(uint32_t i) const {
  index_terms(i);
  index_text(i);
  if (index_.valid) index_symbols(i);  // a pair added to a built index; a new index does them all at once
}

void AnswerBank::index_terms(uint32_t i) const {
  for (const auto& t : items_[i].terms) index_.postings[term_key(t)].push_back(i);
}

void AnswerBank::index_all_items() const {
  // The lists of items by term go on a second thread while the texts are indexed here.
  const auto n = static_cast<uint32_t>(items_.size());
  if (n < kCandidatesForTwo || std::thread::hardware_concurrency() < 2) {
    for (uint32_t i = 0; i < n; ++i) {
      index_terms(i);
      index_text(i);
    }
    return;
  }
  std::exception_ptr failed;
  {
    std::jthread second([&] {
      try {
        for (uint32_t i = 0; i < n; ++i) index_terms(i);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    for (uint32_t i = 0; i < n; ++i) index_text(i);
  }
  if (failed) std::rethrow_exception(failed);
}

void AnswerBank::index_text(uint32_t i) const {
  static_assert(std::is_same_v<Counts, std::array<uint8_t, 80>>);
  // The least count n with n >= 0.6 * own, as the lookup compares it; an item without terms is
  // never a candidate.
  const size_t own = items_[i].terms.size();
  auto needed = static_cast<uint32_t>(kShareNeeded * static_cast<double>(own));
  while (needed > 0 && needed - 1 >= kShareNeeded * static_cast<double>(own)) --needed;
  while (needed < kShareNeeded * static_cast<double>(own)) ++needed;
  index_.terms_needed.push_back(own == 0 ? INT32_MAX : static_cast<int32_t>(needed));
  thread_local std::u32string nq;
  utf8::decode_into(items_[i].nq, nq);
  // Written straight into the codes of all items: no string of its own to make and free.
  const size_t code_from = index_.code_text.size();
  index_.code_text.resize(code_from + nq.size());
  std::transform(nq.begin(), nq.end(), index_.code_text.begin() + static_cast<ptrdiff_t>(code_from), symbol);
  index_.code_at.push_back(static_cast<uint32_t>(index_.code_text.size()));
  const std::string_view code = std::string_view(index_.code_text).substr(code_from);
  // The symbol set, the counts and the word hashes in one pass over the code.
  Sig sig;
  Counts& counts = index_.counts.emplace_back();
  const bool counted = code.size() <= kMaxCounted;
  uint32_t h = kWordHashStart;
  bool in_word = false;
  for (char ch : code) {
    const auto s = static_cast<uint8_t>(ch);
    sig.add(s);
    if (counted) {
      ++counts[kRank[s]];
    }
    if (ch == kSpace) {
      if (in_word) index_.word_hashes.push_back(h);
      h = kWordHashStart;
      in_word = false;
    } else {
      h = word_hash_step(h, s);
      in_word = true;
    }
  }
  if (in_word) index_.word_hashes.push_back(h);
  index_.sigs.push_back({sig.lo, sig.hi});
  index_.word_at.push_back(static_cast<uint32_t>(index_.word_hashes.size()));
}

void AnswerBank::index_symbols(uint32_t i) const {
  // The symbols present, those most above their share of the bank's text first: the window scan
  // meets the biggest lacks early.
  if (index_.lack_at.empty()) index_.lack_at.push_back(0);
  const Counts& counts = index_.counts[i];
  const size_t size = index_.code_at[i + 1] - index_.code_at[i];
  const auto la = static_cast<double>(size);
  if (size <= kMaxCounted) {
    std::array<uint8_t, kCountsSize> rows;
    std::array<double, kCountsSize> above;
    size_t n = 0;
    for (size_t k = 0; k < kCountsSize; ++k)
      if (counts[k]) {
        above[k] = counts[k] - la * index_.share[k];
        rows[n++] = static_cast<uint8_t>(k);
      }
    // A few dozen symbols: sorted by insertion, in place, keeping equal ones in frequency order.
    for (size_t t = 1; t < n; ++t)
      for (size_t u = t; u > 0 && above[rows[u]] > above[rows[u - 1]]; --u) std::swap(rows[u], rows[u - 1]);
    for (size_t t = 0; t < n; ++t) {
      index_.lack_off.push_back(static_cast<uint16_t>(rows[t] * window_lack::kLanes));
      index_.lack_count.push_back(counts[rows[t]]);
    }
    for (size_t t = n; t < 2 || t % 2; ++t) {
      index_.lack_off.push_back(window_lack::kPadOffset);
      index_.lack_count.push_back(0);
    }
  }
  index_.lack_at.push_back(static_cast<uint32_t>(index_.lack_off.size()));
}

void AnswerBank::index_all_symbols() const {
  std::array<double, kCountsSize> total{};
  double all = 0;
  for (size_t i = 0; i < index_.counts.size(); ++i)
    for (size_t k = 0; k < kCountsSize; ++k) total[k] += index_.counts[i][k];
  for (double t : total) all += t;
  for (size_t k = 0; k < kCountsSize; ++k) index_.share[k] = all > 0 ? total[k] / all : 0.0;
  index_.lack_off.clear();
  index_.lack_count.clear();
  index_.lack_at.clear();
  index_.lack_off.reserve(index_.counts.size() * 32);
  index_.lack_count.reserve(index_.counts.size() * 32);
  index_.lack_at.reserve(index_.counts.size() + 1);
  for (uint32_t i = 0; i < index_.counts.size(); ++i) index_symbols(i);
}

std::optional<BankHit> AnswerBank::lookup(const std::vector<ScreenLine>& lines, const ScreenLine* cur) const {
  std::lock_guard lk(mu_);
  if (items_.empty() || lines.empty()) return std::nullopt;
  ensure_index();

  const auto decode_lines = [&] {
    std::vector<std::u32string> texts;
    texts.reserve(lines.size());
    for (const auto& l : lines) texts.push_back(utf8::decode(l.text));
    return texts;
  };
  const auto n = static_cast<uint32_t>(items_.size());
  // Candidates: items with at least 60 % of their own terms on screen. Each item's count of terms
  // still missing goes down through the lists of the items holding each of the screen's terms;
  // the items at zero or below are the candidates, in bank order.
  const auto candidates = [&] {
    std::u32string joined, line;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) joined += U' ';
      utf8::decode_into(lines[k].text, line);
      joined += line;
    }
    // The lists of the screen's terms, each once: a term stands on screen many times, and
    // comparing list addresses is cheaper than sorting the terms.
    std::vector<const std::vector<uint32_t>*> lists;
    for (const auto& t : search_term_keys(std::u32string_view(joined))) {
      const auto it = index_.postings.find(t);
      if (it != index_.postings.end()) lists.push_back(&it->second);
    }
    std::sort(lists.begin(), lists.end());
    lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
    std::vector<uint32_t> out;
    // The counts are the needed ones again when the lookup leaves, however it leaves.
    std::vector<int32_t>& left = index_.terms_left;
    if (left.size() != n) left.assign(index_.terms_needed.begin(), index_.terms_needed.end());
    struct Restore {  // of the same size: no allocation
      const std::vector<int32_t>& from;
      std::vector<int32_t>& to;
      ~Restore() { std::copy(from.begin(), from.end(), to.begin()); }
    } restore{index_.terms_needed, left};
    int32_t* counts = left.data();
    // Only counting here, which keeps the loop free of branches that depend on the counts.
    for (const auto* list : lists)
      for (uint32_t i : *list) --counts[i];
    std::array<uint32_t, 64> found;
    for (uint32_t from = 0; from < n; from += 64) {
      const uint32_t to = std::min<uint32_t>(n, from + 64);
      size_t k = 0;
      for (uint32_t i = from; i < to; ++i) {
        found[k] = i;
        k += counts[i] <= 0;
      }
      out.insert(out.end(), found.begin(), found.begin() + static_cast<ptrdiff_t>(k));
    }
    return out;
  };

  // The best window over some candidates: the highest score, then the first candidate in bank
  // order, then the first window, whatever order the candidates are scanned in.
  struct Best {
    const BankItem* item = nullptr;
    const Window* w = nullptr;
    Score s{0, 0, false};
    uint32_t ci = 0;
    bool beats(const Best& o) const { return item && (!o.item || s > o.s || (s == o.s && ci < o.ci)); }
  };
  // A scanning thread's own storage.
  struct Scratch {
    std::vector<uint32_t> pairs;
    std::u32string text;
    Profile profile;
    Subsequence subsequence;
  };
  std::atomic<double> best_r{0.0};
  const window_lack::WithinFn within = window_lack::within_fn();
  const auto scan = [&](const ScreenIndex& screen, const uint32_t* cands, size_t count, Scratch& x, Best& b) {
    for (size_t k = 0; k < count; ++k) {
      const uint32_t ci = cands[k];
      const BankItem& item = items_[ci];
      const std::string_view code = index_.code(ci);
      Candidate c{code, index_.sigs[ci].data(), code.size() <= kMaxCounted ? &index_.counts[ci] : nullptr,
                  index_.lack_off.data() + index_.lack_at[ci], index_.lack_count.data() + index_.lack_at[ci],
                  index_.lack_at[ci + 1] - index_.lack_at[ci], index_.word_hashes.data() + index_.word_at[ci],
                  index_.word_at[ci + 1] - index_.word_at[ci], &x.profile, &x.subsequence};
      // No window below the best similarity found so far, by either thread, can win.
      screen.pairs_for(c, std::max(kQuestionSim, best_r.load(std::memory_order_relaxed)), within, x.pairs);
      if (x.pairs.empty()) continue;
      // The question's normal form from its code, for the similarity itself.
      x.text.resize(code.size());
      std::transform(code.begin(), code.end(), x.text.begin(), character);
      const std::u32string& nq = x.text;
      for (uint32_t wi : x.pairs) {
        const Window& w = screen.windows[wi];
        const double r = bank_similarity(std::u32string_view(nq), std::u32string_view(w.text));
        if (r < kQuestionSim) continue;
        const long d = cur ? std::labs(static_cast<long>(lines[w.i].id) - static_cast<long>(cur->id)) : 0;
        const Best found{&item, &w, Score{r, -d, item.src == SRC_USER}, ci};
        if (found.beats(b)) {
          b = found;
          for (double seen = best_r.load(std::memory_order_relaxed);
               r > seen && !best_r.compare_exchange_weak(seen, r, std::memory_order_relaxed);) {
          }
        }
      }
    }
  };

  std::optional<ScreenIndex> screen_slot;
  Best winner;
  if (n >= kCandidatesForTwo && std::thread::hardware_concurrency() > 1) {
    // A big bank is shared with a second thread. It indexes the screen's windows while the
    // candidates are counted here. Then each thread scans its half of them a few at a time, and
    // helps with the other half when done: a half read in order keeps each thread's reading of
    // the bank's index in order too.
    constexpr size_t kTake = 32;
    std::vector<uint32_t> cands;
    std::atomic<size_t> next[2] = {0, 0};  // taken from each half
    const auto scan_shared = [&](int own, Best& b) {
      Scratch x;
      const size_t half = cands.size() / 2;
      for (const int h : {own, 1 - own}) {
        const size_t from = h == 0 ? 0 : half, to = h == 0 ? half : cands.size();
        for (size_t k; (k = from + next[h].fetch_add(kTake, std::memory_order_relaxed)) < to;)
          scan(*screen_slot, cands.data() + k, std::min(kTake, to - k), x, b);
      }
    };
    Best later;
    Signal indexed, counted, finished;
    std::exception_ptr index_failed, later_failed;
    // Raises its signal when it goes, so that no thread waits for what a failure left undone.
    struct Raise {
      Signal& s;
      ~Raise() { s.set(); }
    };
    {
      std::jthread second([&] {
        const Raise raise{finished};
        try {
          screen_slot.emplace(decode_lines());
        } catch (...) {
          index_failed = std::current_exception();
        }
        indexed.set();
        if (index_failed) return;
        counted.wait();
        try {
          scan_shared(1, later);
        } catch (...) {
          later_failed = std::current_exception();
        }
      });
      // Declared after the thread, so that a failure here lets it go before it is joined.
      const Raise raise{counted};
      cands = candidates();
      counted.set();
      indexed.wait();
      if (!index_failed) scan_shared(0, winner);
      finished.wait();
    }
    if (index_failed) std::rethrow_exception(index_failed);
    if (later_failed) std::rethrow_exception(later_failed);
    if (later.beats(winner)) winner = later;
  } else {
    const std::vector<uint32_t> cands = candidates();
    if (cands.empty()) return std::nullopt;
    Scratch x;
    scan(screen_slot.emplace(decode_lines()), cands.data(), cands.size(), x, winner);
  }
  const BankItem* best = winner.item;
  const Window* best_w = winner.w;
  if (!best) return std::nullopt;

  BankHit hit;
  hit.item = *best;
  hit.line = lines[best_w->i];
  for (const auto& it : items_)
    if (it.nq == best->nq && it.src == best->src) hit.answers.push_back(it.a);

  // The stored answers among the lines below the question.
  const size_t from = best_w->j + 1, to = std::min(lines.size(), best_w->j + 1 + kAnswerLines);
  std::vector<std::u32string> below;
  for (size_t k = from; k < to; ++k) below.push_back(bank_normalize(std::u32string_view(utf8::decode(lines[k].text))));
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
