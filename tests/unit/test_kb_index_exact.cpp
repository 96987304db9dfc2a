// The lookup skips (question, window) pairs by bounds and a word index; it must still return exactly
// what comparing every candidate with every window returns. Random banks and screens built from a
// small vocabulary (so that near-duplicates, containment both ways and ties are common) are checked
// against that plain comparison.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "kb/answer_bank.h"
#include "kb/answer_files.h"
#include "kb/bank_text.h"
#include "kb/terms.h"
#include "kb/window_lack.h"
#include "support/plain_bank_lookup.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

// Rounds of random banks of `bank_size` pairs and random screens; returns how many rounds found a
// question. With `repeats`, each question comes back that many times on average, with other answers
// and sources, so that equal scores are common.
int compare_rounds(unsigned seed, int rounds, int bank_size, int repeats = 1) {
  std::mt19937 rng(seed);
  const std::vector<std::string> vocab = {"управление", "персонал", "мотивация", "план", "контроль", "и", "в",
                                          "цели", "организации", "структура", "лидер", "стиль", "анализ", "среды",
                                          "функции", "теория", "x", "бюджет", "12", "а)", "б.", "?", ","};
  auto pick = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + vocab[rng() % vocab.size()];
    return s;
  };
  auto noisy = [&](std::string s) {  // a recognition error or two
    for (int k = static_cast<int>(rng() % 3); k > 0 && !s.empty(); --k) s[rng() % s.size()] = 'o';
    return s;
  };
  int hits = 0;
  for (int round = 0; round < rounds; ++round) {
    test::TempDir dir;
    std::vector<answers::Pair> user, learned;
    std::vector<std::string> qs;
    for (int i = 0; i < bank_size; ++i) {
      // Now and then a long question: past one machine word of the subsequence count, and past
      // the 254 characters that are counted in bytes.
      if (qs.empty() || rng() % repeats == 0) qs.push_back(pick(rng() % 10 ? 2 + rng() % 8 : 10 + rng() % 40));
      (rng() % 3 ? user : learned).push_back({qs[rng() % qs.size()], pick(1 + rng() % 2)});
    }
    test::write_file(dir.file("answers.json"), answers::dump_learned(user));
    test::write_file(dir.file("learned.json"), answers::dump_learned(learned));
    AnswerBank bank(dir.file("learned.json"), {dir.path()});
    testing::internal::CaptureStdout();
    bank.load();
    testing::internal::GetCapturedStdout();

    std::vector<ScreenLine> lines;
    // The words of a text cut into two or three lines, as a long text wraps on screen.
    auto wrapped = [&](const std::string& text) {
      std::vector<std::string> out(2 + rng() % 2);
      std::vector<std::string> words;
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
      }
      for (size_t k = 0; k < words.size(); ++k) {
        std::string& line = out[std::min(out.size() - 1, k * out.size() / words.size() + (rng() % 4 == 0))];
        line += (line.empty() ? "" : " ") + words[k];
      }
      return out;
    };
    int next_id = 10;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 25); i < n; ++i) {
      ScreenLine l;
      l.id = next_id;
      next_id += 2;
      const unsigned kind = rng() % 7;
      if (kind >= 5) {
        // A stored question wrapped over lines, with words around it (the question inside a window
        // of several lines), or a stretch of a question wrapped so (a window of several lines
        // inside the question).
        const std::string& q = qs[rng() % qs.size()];
        std::string text = q;
        if (kind == 5) {
          text = (rng() % 2 ? pick(1 + rng() % 2) + " " : "") + q + (rng() % 2 ? " " + pick(1 + rng() % 2) : "");
        } else {
          // From any character on, so that its first and last words may be cut.
          const size_t from = rng() % q.size();
          text = q.substr(from, rng() % 2 ? std::string::npos : 12 + rng() % q.size());
        }
        for (const auto& piece : wrapped(text)) {
          l.text = piece;
          lines.push_back(l);
          l.id = next_id;
          next_id += 2;
        }
        next_id -= 2;
        i += 1;
        continue;
      }
      switch (kind) {
        case 0: l.text = noisy(qs[rng() % qs.size()]); break;                          // a stored question
        case 1: l.text = pick(1 + rng() % 3); break;                                   // a short line
        case 2: l.text = qs[rng() % qs.size()] + " " + pick(rng() % 4); break;         // a question and more
        case 3: {  // two words out of a stored question
          const std::string& q = qs[rng() % qs.size()];
          const size_t at = q.find(' ', rng() % q.size());
          l.text = at == std::string::npos ? q : q.substr(at + 1, q.find(' ', q.find(' ', at + 1) + 1) - at - 1);
          break;
        }
        default:  // now and then a blank line, above a line that may start with an option prefix
          l.text = rng() % 6 ? pick(3 + rng() % 6) : std::string(rng() % 2, ' ');
      }
      lines.push_back(l);
    }
    ScreenLine cur;
    cur.id = 10 + static_cast<int>(rng() % 50);
    const ScreenLine* cursor = rng() % 4 ? &cur : nullptr;

    const auto items = bank.items();
    const Plain want = plain_lookup(items, lines, cursor);
    const auto got = bank.lookup(lines, cursor);
    EXPECT_EQ(got.has_value(), want.found) << "round " << round;
    if (got.has_value() != want.found) continue;
    if (!want.found) continue;
    ++hits;
    EXPECT_EQ(got->item.q, items[want.item].q) << "round " << round;
    EXPECT_EQ(got->item.a, items[want.item].a) << "round " << round;
    EXPECT_EQ(got->item.src, items[want.item].src) << "round " << round;
    EXPECT_EQ(got->line.id, lines[want.line].id) << "round " << round;
  }
  return hits;
}

// A bank of one answers.txt in `dir`, loaded without its log lines.
std::unique_ptr<AnswerBank> bank_of(const test::TempDir& dir, const std::string& answers_txt) {
  test::write_file(dir.file("answers.txt"), answers_txt);
  auto bank = std::make_unique<AnswerBank>(dir.file("learned.json"), std::vector<std::string>{dir.path()});
  testing::internal::CaptureStdout();
  bank->load();
  testing::internal::GetCapturedStdout();
  return bank;
}

// Screen lines numbered from 0.
std::vector<ScreenLine> screen_of(const std::vector<std::string>& texts) {
  std::vector<ScreenLine> lines;
  for (size_t i = 0; i < texts.size(); ++i) {
    ScreenLine l;
    l.id = static_cast<int>(i);
    l.text = texts[i];
    lines.push_back(l);
  }
  return lines;
}

TEST(KbIndexExact, LookupEqualsThePlainComparison) {
  EXPECT_GT(compare_rounds(12345, 300, 40), 100);  // the rounds really exercise the matching
}

// Containment found through words: a line cut out of a long stored question, starting in the
// middle of a word, lifts the question to 0.9 although the similarity alone stays far below; and
// the question's words standing elsewhere on screen, in another order, lift nothing.
TEST(KbIndexExact, ALineCutOutOfAQuestionFindsIt) {
  test::TempDir dir;
  const std::string q =
      "Управление персоналом и мотивация сотрудников в организации: анализ внешней среды предприятия?";
  const auto bank = bank_of(dir, q + "\n= ответ\n");
  const std::vector<std::string> texts = {"среды предприятия анализ внешней", "прочий текст страницы",
                                          "ление персоналом и мотивация", "сотрудников организации управление",
                                          "а) ответ"};
  const std::vector<ScreenLine> lines = screen_of(texts);
  const auto hit = bank->lookup(lines, nullptr);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->line.id, 2);
  const Plain want = plain_lookup(bank->items(), lines, nullptr);
  ASSERT_TRUE(want.found);
  EXPECT_EQ(want.line, 2u);
}

// A window's option prefix is taken off the window's text, wherever it starts: below a blank line
// it starts on the window's second line. That window equals the question, and comes first.
TEST(KbIndexExact, AnOptionPrefixBelowABlankLineIsLeftOutOfTheWindow) {
  test::TempDir dir;
  const auto bank = bank_of(dir, "Какой стиль руководства самый гибкий?\n= ситуационный\n");
  for (const std::string blank : {"", " "}) {
    const std::vector<ScreenLine> lines =
        screen_of({"прочий текст страницы", blank, "а) Какой стиль руководства самый гибкий?", "б) ситуационный"});
    const Plain want = plain_lookup(bank->items(), lines, nullptr);
    ASSERT_TRUE(want.found);
    EXPECT_EQ(want.line, 1u);
    const auto hit = bank->lookup(lines, nullptr);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->line.id, 1) << "blank line of " << blank.size() << " spaces";
  }
}

// A question inside a window whose first and last words are glued to the text around them there:
// only its inner words stand whole on screen, and only they may be asked for.
TEST(KbIndexExact, AQuestionGluedToTheTextAroundItFindsIt) {
  test::TempDir dir;
  const auto bank = bank_of(dir, "Кто утверждает годовой бюджет и план?\n= совет директоров\n");
  const std::vector<std::string> texts = {"прочий текст страницы", "вопрос 3 никто утверждает годовой",
                                          "бюджет и планирование работ отдела", "а) совет директоров"};
  const std::vector<ScreenLine> lines = screen_of(texts);
  const Plain want = plain_lookup(bank->items(), lines, nullptr);
  ASSERT_TRUE(want.found);
  const auto hit = bank->lookup(lines, nullptr);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(static_cast<size_t>(hit->line.id), want.line);
  ASSERT_TRUE(hit->answer_lines.has_value());
  EXPECT_EQ(hit->answer_lines->at(0).id, 3);
}

// A question too long to be counted in bytes, recognised with a letter wrong over three lines
// among short ones: only the full symbol counts of each window bound it, and the right window's
// must be the one asked for.
TEST(KbIndexExact, ALongQuestionWithARecognitionErrorFindsIt) {
  test::TempDir dir;
  const std::string q =
      "Какие из перечисленных методов относятся к экономическим методам управления персоналом "
      "организации при условии что предприятие работает в условиях рыночной экономики высокой "
      "конкуренции и постоянного изменения внешней среды а также ограниченных финансовых ресурсов "
      "и необходимости сохранения квалифицированных кадров в долгосрочной перспективе развития?";
  ASSERT_GT(bank_normalize(q).size(), 300u);
  const auto bank = bank_of(dir, q + "\n= материальное стимулирование\n");
  const std::vector<std::string> texts = {
      "Тест 4", "прочий текст",
      "Какие из перечисленных методов относятся к экономическим методам управлення персоналом",
      "организации при условии что предприятие работает в условиях рыночной экономики высокой "
      "конкуренции и постоянного изменения внешней среды",
      "а также ограниченных финансовых ресурсов и необходимости сохранения квалифицированных кадров "
      "в долгосрочной перспективе развития?",
      "а) материальное стимулирование", "б) выговор"};
  const std::vector<ScreenLine> lines = screen_of(texts);
  const Plain want = plain_lookup(bank->items(), lines, nullptr);
  ASSERT_TRUE(want.found);
  EXPECT_EQ(want.line, 2u);
  const auto hit = bank->lookup(lines, nullptr);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->line.id, 2);
}

// Banks big enough that the candidates are shared between two threads: the later half's best
// must replace the earlier half's only when strictly better, and a floor raised by one thread
// must not hide an equal score from the other.
TEST(KbIndexExact, BigBanksSharedBetweenThreadsEqualThePlainComparison) {
  EXPECT_GT(compare_rounds(777, 6, 1500, 5), 3);
}

// The first bound counts windows in blocks with vector instructions of the widest kind the
// processor has (the tests above); every narrower kind, and plain code, must give the same
// lookups.
class KbIndexExactNarrower : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { window_lack::limit_width(GetParam()); }
  void TearDown() override { window_lack::limit_width(0); }
};

TEST_P(KbIndexExactNarrower, LookupEqualsThePlainComparison) {
  EXPECT_GT(compare_rounds(4242, 150, 40), 50);
}

class WindowLackWidths : public KbIndexExactNarrower {};

// The bound itself, on runs of one to three random blocks (the widest kind takes blocks in pairs):
// a window whose shared characters reach the floor always passes, and one that falls short by a
// whole character never does (rounding may only cost the floor's last bits). A bound that rounds
// the needed count down lets the second kind through and leaves the work to the exact checks.
TEST_P(WindowLackWidths, TheBlockBoundIsSafeAndTight) {
  std::mt19937 rng(99);
  const auto within = window_lack::within_fn();
  size_t passed = 0, kept_out = 0;
  for (int round = 0; round < 600; ++round) {
    const size_t symbols = 2 + rng() % 12;  // rows 0..symbols-1 are used
    std::vector<window_lack::Block> blocks(1 + round % 3);
    for (auto& block : blocks) {
      const unsigned most = 3 + rng() % 8;  // some blocks lack much more than others
      for (size_t w = 0; w < window_lack::kLanes; ++w) {
        size_t len = 0;
        for (size_t r = 0; r < symbols; ++r) {
          block.rows[r][w] = static_cast<uint8_t>(rng() % most);
          len += block.rows[r][w];
        }
        block.len[w] = static_cast<uint16_t>(len + rng() % 4);  // characters of other symbols too
      }
    }
    std::vector<uint16_t> off;
    std::vector<uint8_t> qc;
    size_t la = 0;
    for (size_t r = 0; r < symbols; ++r) {
      const auto c = static_cast<uint8_t>(rng() % 9);
      if (c == 0) continue;
      off.push_back(static_cast<uint16_t>(r * window_lack::kLanes));
      qc.push_back(c);
      la += c;
    }
    while (off.size() < 2 || off.size() % 2) {
      off.push_back(window_lack::kPadOffset);
      qc.push_back(0);
    }
    if (la == 0) continue;
    const double floor = 0.86 + 0.04 * (rng() % 2);
    std::vector<uint64_t> in(blocks.size(), 0);
    within(window_lack::make_query(off.data(), qc.data(), off.size(), la, floor), blocks.data(), blocks.size(), in.data());
    for (size_t b = 0; b < blocks.size(); ++b)
      for (size_t w = 0; w < window_lack::kLanes; ++w) {
        size_t shared = 0;
        for (size_t t = 0; t < off.size(); ++t)
          shared += std::min(qc[t], blocks[b].rows[off[t] / window_lack::kLanes][w]);
        const double need = floor * static_cast<double>(la + blocks[b].len[w]) / 2.0;
        const bool pass = in[b] >> w & 1;
        const std::string where = "round " + std::to_string(round) + " block " + std::to_string(b) + " window " +
                                  std::to_string(w) + ": shared " + std::to_string(shared) + ", need " + std::to_string(need);
        if (static_cast<double>(shared) >= need) {
          EXPECT_TRUE(pass) << where;
        } else if (need <= static_cast<double>(la) && static_cast<double>(shared) <= need - 0.01) {
          // (A window that would need more than the whole question passes to the exact checks.)
          EXPECT_FALSE(pass) << where;
          kept_out += static_cast<double>(shared) > need - 1.0;
        }
        passed += pass;
      }
  }
  EXPECT_GT(passed, 2000u);
  EXPECT_GT(kept_out, 500u);
}

INSTANTIATE_TEST_SUITE_P(VectorBits, WindowLackWidths, testing::Values(0, 256, 128, 64),
                         [](const testing::TestParamInfo<int>& p) { return p.param ? std::to_string(p.param) + "bit" : std::string("widest"); });

INSTANTIATE_TEST_SUITE_P(VectorBits, KbIndexExactNarrower, testing::Values(256, 128, 64),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "bit"; });

}  // namespace
}  // namespace orvik
