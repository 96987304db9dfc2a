// text_ratio must agree with Python's difflib.SequenceMatcher(None, a, b).ratio(), the measure the
// answer bank and answer matching were tuned with; as_list turns any answer shape into texts.
#include <gtest/gtest.h>

#include <QChar>
#include <algorithm>
#include <random>

#include "screen/text_ratio.h"
#include "app/utf8.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

TEST(TextRatio, KnownValues) {
  struct Case {
    std::string a, b;
    double want;
  };
  const std::string blanks250(250, ' ');
  const std::vector<Case> cases = {
      {"abcd", "bcde", 0.75},
      {"кот", "кит", 4.0 / 6.0},
      {"abc", "", 0.0},
      {"", "abc", 0.0},
      {"", "", 1.0},
      {"Привет", "Привет", 1.0},
      // 'abc ' is the core 'abc' grown by a popular blank, then 'def': M = 7.
      {"abc  def", blanks250 + "abc def", 14.0 / 265.0},
      // Case matters: no folding inside the measure.
      {"ABC", "abc", 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(text_ratio(c.a, c.b), c.want) << c.a << " | " << c.b;
}

TEST(TextRatio, CountsCodePointsNotBytes) {
  // Same two-letter difference: the byte length of Cyrillic must not change the ratio.
  EXPECT_DOUBLE_EQ(text_ratio(std::string("да"), std::string("дв")), text_ratio(std::string("da"), std::string("dv")));
  EXPECT_DOUBLE_EQ(text_ratio(U"\U0001F600x", U"x"), 2.0 / 3.0);
}

TEST(TextRatio, PopularityLooksAtSecondTextOnly) {
  // Against a long second text the blank is popular: it seeds nothing, and only the empty run at the
  // start grows over two blanks (M = 2). The other way round the blanks are indexed (M = 4).
  const std::string many = std::string(250, ' ') + "y";
  const std::string few = "  x  ";
  EXPECT_DOUBLE_EQ(text_ratio(few, many), 4.0 / 256.0);
  EXPECT_DOUBLE_EQ(text_ratio(many, few), 8.0 / 256.0);
}

// Random and adversarial pairs, compared against difflib itself.
std::u32string random_text(std::mt19937& rng, const std::u32string& alphabet, size_t n) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::u32string s;
  for (size_t i = 0; i < n; ++i) s.push_back(alphabet[pick(rng)]);
  return s;
}

std::u32string mutate(std::mt19937& rng, std::u32string s, const std::u32string& alphabet, int edits) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int e = 0; e < edits; ++e) {
    const int kind = static_cast<int>(rng() % 3);
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    if (kind == 0 || s.empty()) {
      s.insert(s.begin() + static_cast<long>(at), alphabet[pick(rng)]);
    } else if (kind == 1 && at < s.size()) {
      s.erase(at, 1);
    } else if (at < s.size()) {
      s[at] = alphabet[pick(rng)];
    }
  }
  return s;
}

std::vector<std::pair<std::u32string, std::u32string>> make_pairs() {
  std::mt19937 rng(20240611);
  const std::u32string latin = U"abcdefghijklmnopqrstuvwxyz ABC.,";
  const std::u32string cyr = U"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВ ,.";
  const std::u32string mixed = latin + cyr + U"\u00a0\U0001F600-";
  const std::u32string tiny = U"ab ";
  const std::u32string blanky = U"      \t\n  абвa";
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  const std::vector<const std::u32string*> alphabets = {&latin, &cyr, &mixed, &tiny, &blanky};
  for (int r = 0; r < 4000; ++r) {
    const auto& alpha = *alphabets[static_cast<size_t>(r) % alphabets.size()];
    const int shape = (r / 5) % 5;
    std::u32string a, b;
    switch (shape) {
      case 0:  // unrelated short texts
        a = random_text(rng, alpha, rng() % 40);
        b = random_text(rng, alpha, rng() % 40);
        break;
      case 1:  // a lightly edited copy
        b = random_text(rng, alpha, 5 + rng() % 80);
        a = mutate(rng, b, alpha, static_cast<int>(rng() % 6));
        break;
      case 2: {  // long second text full of blanks, the first a fragment of it
        b = random_text(rng, alpha, 20 + rng() % 40);
        const size_t pad = 200 + rng() % 250;
        b.insert(rng() % (b.size() + 1), std::u32string(pad, U' '));
        for (int k = 0; k < 8; ++k) b.insert(rng() % (b.size() + 1), std::u32string(1 + rng() % 5, U' '));
        a = mutate(rng, b.substr(rng() % b.size(), 10 + rng() % 60), alpha, static_cast<int>(rng() % 4));
        break;
      }
      case 3:  // long texts just around the 200-character threshold
        b = random_text(rng, alpha, 195 + rng() % 12);
        a = mutate(rng, b, alpha, static_cast<int>(rng() % 30));
        break;
      default:  // many equal-length candidate matches: ties decide the blocks
        b = random_text(rng, tiny, 20 + rng() % 300);
        a = random_text(rng, tiny, 5 + rng() % 60);
        break;
    }
    pairs.emplace_back(std::move(a), std::move(b));
  }
  pairs.emplace_back(U"", U"");
  pairs.emplace_back(U"x", U"");
  pairs.emplace_back(std::u32string(300, U' '), std::u32string(300, U' '));
  return pairs;
}

TEST(TextRatio, AgreesWithDifflib) {
  const auto pairs = make_pairs();
  test::TempDir dir;
  json in = json::array();
  for (const auto& [a, b] : pairs) in.push_back(json::array({utf8::encode(a), utf8::encode(b)}));
  test::write_file(dir.file("pairs.json"), in.dump());
  test::write_file(dir.file("ratio.py"),
                   "import sys, json, difflib\n"
                   "pairs = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                   "print(json.dumps([difflib.SequenceMatcher(None, a, b).ratio() for a, b in pairs]))\n");
  const auto r = test::run_process({"python3", dir.file("ratio.py"), dir.file("pairs.json")}, {}, 300);
  ASSERT_EQ(r.status, 0) << r.err;
  const json want = json::parse(r.out);
  ASSERT_EQ(want.size(), pairs.size());
  int bad = 0;
  for (size_t n = 0; n < pairs.size(); ++n) {
    const double got = text_ratio(pairs[n].first, pairs[n].second);
    const double exp = want[n].get<double>();
    if (std::abs(got - exp) > 1e-12 && ++bad <= 5)
      ADD_FAILURE() << "pair " << n << ": " << got << " != " << exp << "\n a=" << utf8::encode(pairs[n].first)
                    << "\n b=" << utf8::encode(pairs[n].second);
  }
  EXPECT_EQ(bad, 0);
  // The UTF-8 entry point is the same measure.
  for (size_t n = 0; n < pairs.size(); n += 97)
    EXPECT_EQ(text_ratio(utf8::encode(pairs[n].first), utf8::encode(pairs[n].second)), want[n].get<double>());
}

TEST(AsList, Shapes) {
  struct Case {
    json in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {json::array({"  x ", "", 3}), {"x", "3"}},
      {"   ", {}},
      {nullptr, {}},
      {"", {}},
      {3, {"3"}},
      {" Да, конечно\u00a0", {"Да, конечно"}},
      {json::array({"b", " a", "\t\n"}), {"b", "a"}},
      {json::array(), {}},
      {false, {"False"}},
  };
  for (const auto& c : cases) EXPECT_EQ(as_list(c.in), c.want) << c.in.dump();
}

TEST(Utf, RoundTripAndMalformed) {
  const std::string s = "aё\U0001F600я";
  EXPECT_EQ(utf8::decode(s), U"aё\U0001F600я");
  EXPECT_EQ(utf8::encode(utf8::decode(s)), s);
  EXPECT_EQ(utf8::decode(std::string("a\xff") + "\xd0"), U"a\uFFFD\uFFFD");
  EXPECT_EQ(utf8::length("ёж"), 2u);
  EXPECT_EQ(utf8::lower("ДА, Конечно ABC"), "да, конечно abc");
  EXPECT_EQ(utf8::strip("\u3000 x y\u00a0\n"), "x y");
}

// The quick paths for Latin and Cyrillic agree with the full mapping for every code point, both
// in a text that keeps its length and in one holding U+0130, which becomes two code points.
TEST(Utf, LowerCaseOfEveryCodePoint) {
  std::u32string all, want;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0x130) continue;
    all.push_back(c);
    want.push_back(QChar::toLower(c));
  }
  for (const bool grows : {false, true}) {
    const std::u32string got = utf8::lower(std::u32string_view(grows ? all + U"\u0130" : all));
    const std::u32string expected = grows ? want + U"i\u0307" : want;
    ASSERT_EQ(got.size(), expected.size()) << grows;
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(g == got.end()) << "U+" << std::hex << static_cast<uint32_t>(all[static_cast<size_t>(g - got.begin())])
                                << " lowered to U+" << static_cast<uint32_t>(*g) << ", not U+" << static_cast<uint32_t>(*e);
  }
  EXPECT_EQ(utf8::lower(std::u32string_view(U"АБВЁЂЯабвёђяѐџ")), U"абвёђяабвёђяѐџ");
}

}  // namespace
}  // namespace orvik
