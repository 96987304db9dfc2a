/*
 * Turns text into search terms in one pass that serves two output forms, UTF-8 strings and packed
 * keys. for_each_term lowers the text, folds ё into е, has WordRe cut it into words, drops short
 * words and stop words, and hands on each stem; search_terms encodes the stems and
 * search_term_keys packs them, so the two lists agree position by position. The stop-word sets are
 * built on first use and only read afterwards.
 */
#include "kb/terms.h"

#include "app/utf8.h"

namespace orvik {

namespace {
constexpr const char* kStopWords[] = {
    "и", "в", "во", "не", "что", "он", "на", "я", "с", "со", "как", "а", "то", "все", "она", "так", "его", "но",
    "да", "ты", "к", "у", "же", "вы", "за", "бы", "по", "только", "ее", "мне", "было", "вот", "от", "меня", "еще",
    "нет", "о", "из", "ему", "когда", "даже", "ну", "ли", "если", "уже", "или", "ни", "быть", "был", "него", "до",
    "вас", "нибудь", "уж", "вам", "ведь", "там", "потом", "себя", "ничего", "ей", "может", "они", "тут", "где",
    "есть", "надо", "ней", "для", "мы", "тебя", "их", "чем", "была", "сам", "чтоб", "без", "будто", "чего", "раз",
    "тоже", "себе", "под", "будет", "ж", "тогда", "кто", "этот", "того", "потому", "этого", "какой", "ним",
    "здесь", "этом", "один", "почти", "мой", "тем", "чтобы", "нее", "сейчас", "были", "куда", "зачем", "всех",
    "можно", "при", "об", "другой", "хоть", "после", "над", "больше", "тот", "через", "эти", "нас", "про",
    "всего", "них", "какая", "много", "разве", "эту", "моя", "свою", "этой", "перед", "иногда", "лучше", "чуть",
    "том", "нельзя", "такой", "им", "более", "всегда", "между", "это", "являются", "является", "также",
    "которые", "который", "которая", "выберите", "вариант", "вариантов", "ответ", "ответа", "ответы", "вопрос",
    "вопроса", "правильный", "правильные", "верный", "верные", "несколько", "следующих", "перечисленных",
    "относится", "относятся", "the", "of", "and", "to", "in", "a", "is", "for", "on", "that", "are", "with",
    "as", "by", "be", "or", "an", "at", "from"};

// Looked up by view, so that checking a word allocates nothing.
const std::unordered_set<std::u32string_view>& stop32() {
  // The set below holds views into these strings, so the vector has to be filled first and must
  // not change afterwards.
  static const std::vector<std::u32string> words = [] {
    std::vector<std::u32string> v;
    for (const char* w : kStopWords) v.push_back(utf8::decode(w));
    return v;
  }();
  static const std::unordered_set<std::u32string_view> set(words.begin(), words.end());
  return set;
}

// Tied to TermKey, which has room for six characters: with a larger value pack would write the
// seventh over the fourth.
constexpr size_t kStemChars = 6;
}  // namespace

bool WordRe::is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c >= 0x410 && c <= 0x44F) return true;  // А-Я, а-я
  // Ё and ё lie outside the contiguous block tested above.
  if (c == 0x401 || c == 0x451) return true;  // Ё, ё
  // Letters that match the ranges above only through their case partners.
  return c == 0x130 || c == 0x131 || c == 0x17F || c == 0x212A || (c >= 0x1C80 && c <= 0x1C86);
}

std::vector<std::u32string_view> WordRe::findall(std::u32string_view s) const {
  std::vector<std::u32string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    if (!is_word_char(s[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < s.size() && is_word_char(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

const std::unordered_set<std::string>& stop_words() {
  static const std::unordered_set<std::string> set(std::begin(kStopWords), std::end(kStopWords));
  return set;
}

namespace {
// Calls `take` with each term of `text` in order, as a view of at most kStemChars characters.
template <class Take>
void for_each_term(std::u32string_view text, Take take) {
  // The stems passed to `take` are views into this local copy, so `take` must copy whatever it
  // keeps.
  std::u32string low = utf8::lower(text);
  for (char32_t& c : low)
    if (c == U'ё') c = U'е';
  const auto& stop = stop32();
  for (std::u32string_view w : kWordRe.findall(low)) {
    bool digits = true;
    // Stays true for a number alone: "7" is kept, while "7b" is dropped as too short.
    for (char32_t c : w) digits = digits && c >= '0' && c <= '9';
    if (w.size() < 3 && !digits) continue;
    // Tested before the cut, because the list holds whole words: "вариантов" is found, its stem
    // "вариан" would not be.
    if (w.size() <= 13 && stop.count(w)) continue;  // no stop word is longer
    take(w.substr(0, kStemChars));
  }
}

TermKey pack(std::u32string_view stem) {
  TermKey k;
  // Characters 0 to 2 go into lo and 3 to 5 into hi, at shifts 0, 21 and 42; 21 bits hold any code
  // point. "cat" gives lo = 0x63 | 0x61 << 21 | 0x74 << 42 and hi = 0.
  for (size_t i = 0; i < stem.size() && i < kStemChars; ++i)
    (i < 3 ? k.lo : k.hi) |= uint64_t{stem[i] & 0x1FFFFF} << (21 * (i % 3));
  return k;
}
}  // namespace

std::vector<std::string> search_terms(std::u32string_view text) {
  std::vector<std::string> out;
  for_each_term(text, [&](std::u32string_view stem) { out.push_back(utf8::encode(stem)); });
  return out;
}

std::vector<TermKey> search_term_keys(std::u32string_view text) {
  std::vector<TermKey> out;
  for_each_term(text, [&](std::u32string_view stem) { out.push_back(pack(stem)); });
  return out;
}

// Expects a finished stem: it is cut to six characters but neither lowered nor folded, so an
// upper-case letter gives a key that matches nothing from search_term_keys.
TermKey term_key(std::string_view term_utf8) { return pack(utf8::decode(term_utf8)); }

std::vector<std::string> search_terms(std::string_view text_utf8) {
  return search_terms(utf8::decode(text_utf8, utf8::BadBytes::Replace));
}

}  // namespace orvik
