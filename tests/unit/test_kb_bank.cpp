// The answer bank end to end on real files: what load reads and logs, how a question is found on a
// screen of lines and its answers below it, and how learning and forgetting keep learned.json in
// step with memory, also when several threads use the bank at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kb/answer_bank.h"
#include "kb/answer_files.h"
#include "kb/bank_text.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::vector<ScreenLine> screen(const std::vector<std::string>& texts, int first_id = 0) {
  std::vector<ScreenLine> out;
  for (const auto& t : texts) {
    ScreenLine l;
    l.id = first_id + static_cast<int>(out.size());
    l.text = t;
    out.push_back(l);
  }
  return out;
}

std::vector<int> ids(const std::vector<ScreenLine>& lines) {
  std::vector<int> out;
  for (const auto& l : lines) out.push_back(l.id);
  return out;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const AnswerBank& bank) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& it : bank.items()) out.emplace_back(it.q + " | " + it.src, it.a);
  return out;
}

const char* kHerzbergTxt =
    "# Вопросы семинара по мотивации\n"
    "Кто автор теории двух факторов?\n"
    "= Фредерик Герцберг\n"
    "\n"
    "Какие факторы Герцберг относит\n"
    "к гигиеническим?\n"
    "= Заработная плата\n"
    "= Условия труда\n"
    "\n"
    "Что это?\n"  // too short once normalised: read, counted, not stored
    "= Ничего\n";

TEST(KbBank, LoadReadsBothFoldersThenLearnedAndLogs) {
  TempDir app, pkg;
  write_file(app.file("answers.txt"), kHerzbergTxt);
  write_file(app.file("answers.json"), R"([{"q": "Кто предложил иерархию потребностей?", "a": "Маслоу"}])");
  write_file(pkg.file("answers.txt"), "Что такое делегирование полномочий?\n= Передача задач и прав подчинённому\n");
  write_file(pkg.file("answers.json"), "[{\"q\": ");
  write_file(app.file("learned.json"), R"([{"q": "Что измеряет теория ожиданий Врума?", "a": "Мотивационную силу"}])");
  AnswerBank bank(app.file("learned.json"), {app.path(), pkg.path(), app.path() + "/missing"});
  testing::internal::CaptureStdout();
  bank.load();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("База ответов: answers.txt — 4 вопросов"), std::string::npos) << out;
  EXPECT_NE(out.find("База ответов: answers.json — 1 вопросов"), std::string::npos) << out;
  EXPECT_NE(out.find("База ответов: answers.txt — 1 вопросов"), std::string::npos) << out;
  EXPECT_NE(out.find("✗ не прочитал " + pkg.file("answers.json") + ": "), std::string::npos) << out;
  EXPECT_NE(out.find("База ответов: запомненных ответов модели — 1"), std::string::npos) << out;

  const auto items = bank.items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].q, "Кто автор теории двух факторов?");
  EXPECT_EQ(items[0].nq, "кто автор теории двух факторов");
  EXPECT_EQ(items[0].terms, (std::vector<std::string>{"автор", "двух", "теории", "фактор"}));
  EXPECT_EQ(items[2].a, "Условия труда");
  EXPECT_EQ(items[3].a, "Маслоу");
  EXPECT_EQ(items[4].src, SRC_USER);
  EXPECT_EQ(items[5].src, SRC_LEARNED);

  // Loading again starts from scratch.
  testing::internal::CaptureStdout();
  bank.load();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bank.size(), 6u);
}

class KbLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("answers.txt"), kHerzbergTxt);
    testing::internal::CaptureStdout();
    bank.load();
    testing::internal::GetCapturedStdout();
  }
  TempDir dir;
  AnswerBank bank{dir.file("learned.json"), {dir.path()}};
};

TEST_F(KbLookup, FindsQuestionAndAnswerBelow) {
  const auto lines = screen({"Тест по менеджменту", "3. Кто автор теории двух факторов?", "a) Абрахам Маслоу",
                             "б) Фредерик Герцберг", "в) Дэвид Макклелланд"});
  const auto hit = bank.lookup(lines, nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->item.a, "Фредерик Герцберг");
  EXPECT_EQ(hit->line.id, 1);
  ASSERT_TRUE(hit->answer_lines);
  EXPECT_EQ(ids(*hit->answer_lines), std::vector<int>{3});
  EXPECT_EQ(hit->answers, std::vector<std::string>{"Фредерик Герцберг"});
}

TEST_F(KbLookup, SeveralAnswersAllFound) {
  const auto lines = screen({"Какие факторы Герцберг относит к гигиеническим?", "1) Условия труда", "2) Признание",
                             "3) Заработная плата", "4) Ответственность"});
  const auto hit = bank.lookup(lines, nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->answers, (std::vector<std::string>{"Заработная плата", "Условия труда"}));
  ASSERT_TRUE(hit->answer_lines);
  EXPECT_EQ(ids(*hit->answer_lines), (std::vector<int>{3, 1}));  // in the order of the answers
}

TEST_F(KbLookup, QuestionOverTwoLinesIsOneWindow) {
  const auto lines = screen({"Какие факторы Герцберг", "относит к гигиеническим?", "Заработная плата", "Условия труда"});
  const auto hit = bank.lookup(lines, nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line.id, 0);
  ASSERT_TRUE(hit->answer_lines);
  EXPECT_EQ(ids(*hit->answer_lines), (std::vector<int>{2, 3}));
}

TEST_F(KbLookup, AnswerMissingGivesHintOnly) {
  const auto lines = screen({"Кто автор теории двух факторов?", "a) Маслоу", "b) Врум"});
  const auto hit = bank.lookup(lines, nullptr);
  ASSERT_TRUE(hit);
  EXPECT_FALSE(hit->answer_lines);
  EXPECT_EQ(hit->answers, std::vector<std::string>{"Фредерик Герцберг"});
  // One of two answers missing: still only a hint.
  const auto two = bank.lookup(screen({"Какие факторы Герцберг относит к гигиеническим?", "Заработная плата", "Признание"}),
                               nullptr);
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->answer_lines);
  // The question on the last line: nothing below it.
  const auto last = bank.lookup(screen({"Заголовок страницы", "Кто автор теории двух факторов?"}), nullptr);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->answer_lines);
}

TEST_F(KbLookup, AnswersAreSoughtOnlyInTheFourteenLinesBelow) {
  for (int gap : {13, 14}) {
    std::vector<std::string> texts{"Кто автор теории двух факторов?"};
    for (int i = 0; i < gap; ++i) texts.push_back("строка-заполнитель номер " + std::to_string(i));
    texts.push_back("Фредерик Герцберг");
    const auto hit = bank.lookup(screen(texts), nullptr);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->answer_lines.has_value(), gap == 13) << gap;
  }
}

TEST_F(KbLookup, NearestToCursorWinsEqualSimilarity) {
  // The same question twice; ids need not start at 0.
  const auto lines = screen({"Кто автор теории двух факторов?", "Фредерик Герцберг", "пусто", "пусто", "пусто",
                             "пусто", "Кто автор теории двух факторов?", "Фредерик Герцберг"},
                            100);
  ScreenLine cur;
  cur.id = 105;
  EXPECT_EQ(bank.lookup(lines, &cur)->line.id, 106);
  cur.id = 102;
  EXPECT_EQ(bank.lookup(lines, &cur)->line.id, 100);
  // Equal distance, or no cursor: the first found.
  cur.id = 103;
  EXPECT_EQ(bank.lookup(lines, &cur)->line.id, 100);
  EXPECT_EQ(bank.lookup(lines, nullptr)->line.id, 100);
  // Higher similarity beats nearness: a damaged copy right at the cursor loses.
  const auto damaged = screen({"Кто автор теории двух факторов?", "x", "x", "x", "Кто автор теории двух фактаров"});
  cur.id = 4;
  EXPECT_EQ(bank.lookup(damaged, &cur)->line.id, 0);
}

TEST(KbLookupTies, UserPairBeatsLearnedPairOnFullTie) {
  TempDir dir;
  write_file(dir.file("learned.json"), R"([{"q": "Кто автор теории двух факторов?", "a": "Маслоу"}])");
  write_file(dir.file("answers.txt"), "Кто автор теории двух факторов?\n= Герцберг\n");
  AnswerBank bank(dir.file("learned.json"), {});
  testing::internal::CaptureStdout();
  // The learned pair first in the list, so that only the tie rule can prefer the user's pair.
  bank.load_file(dir.file("learned.json"), SRC_LEARNED);
  bank.load_file(dir.file("answers.txt"), SRC_USER);
  testing::internal::GetCapturedStdout();
  const auto lines = screen({"Кто автор теории двух факторов?", "Маслоу", "Герцберг"});
  const auto hit = bank.lookup(lines, nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->item.src, SRC_USER);
  EXPECT_EQ(hit->answers, std::vector<std::string>{"Герцберг"});  // answers of the same source only
  ASSERT_TRUE(hit->answer_lines);
  EXPECT_EQ(ids(*hit->answer_lines), std::vector<int>{2});
  // A learned pair that matches better still wins.
  const auto better = screen({"Кто автор теории двух фактаров?", "Маслоу", "Герцберг"});
  write_file(dir.file("answers.txt"), "Кто автор теории двух фактаров?\n= Врум\n");
  bank.load_file(dir.file("answers.txt"), SRC_USER);
  EXPECT_EQ(bank.lookup(better, nullptr)->item.a, "Врум");
}

TEST_F(KbLookup, TermPrefilterKeepsOutItemsWithTooFewTermsOnScreen) {
  // Recognition replaced letters inside three of four content words: the text is still very
  // similar, but only one of the item's four terms is on screen.
  const std::string garbled = "Кто авт0р те0рии двуx фактор0в?";
  ASSERT_GE(bank_similarity(bank_normalize("Кто автор теории двух факторов?"), bank_normalize(garbled)), 0.86);
  EXPECT_FALSE(bank.lookup(screen({garbled, "Фредерик Герцберг"}), nullptr));
}

TEST_F(KbLookup, NothingToFind) {
  EXPECT_FALSE(bank.lookup({}, nullptr));
  EXPECT_FALSE(bank.lookup(screen({"Совсем другой вопрос о стратегии", "SWOT"}), nullptr));
  AnswerBank empty(dir.file("none.json"), {});
  EXPECT_FALSE(empty.lookup(screen({"Кто автор теории двух факторов?"}), nullptr));
}

TEST_F(KbLookup, LearnReplacesOnlyLearnedPairsAndForgetCounts) {
  const std::string path = dir.file("learned.json");
  bank.learn("1) КТО автор теории двух факторов", json::array({"Абрахам Маслоу", " ", "Дэвид Макклелланд "}));
  EXPECT_EQ(read_file(path),
            "[\n {\n  \"q\": \"1) КТО автор теории двух факторов\",\n  \"a\": \"Абрахам Маслоу\"\n },\n"
            " {\n  \"q\": \"1) КТО автор теории двух факторов\",\n  \"a\": \"Дэвид Макклелланд\"\n }\n]");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  bank.learn("Кто автор теории двух факторов?", "Фредерик Герцберг");
  auto items = bank.items();
  ASSERT_EQ(items.size(), 4u);  // three user pairs, one learned
  EXPECT_EQ(items[0].a, "Фредерик Герцберг");
  EXPECT_EQ(items[0].src, SRC_USER);
  EXPECT_EQ(items[3].src, SRC_LEARNED);
  EXPECT_EQ(items[3].a, "Фредерик Герцберг");
  // The learned pair is found like any other, and the file mirrors memory.
  EXPECT_EQ(answers::parse_json(read_file(path)).pairs.size(), 1u);

  EXPECT_EQ(bank.forget("кто автор теории двух факторов"), 1);
  EXPECT_EQ(bank.size(), 3u);
  EXPECT_EQ(read_file(path), "[]");
  EXPECT_EQ(bank.forget("кто автор теории двух факторов"), 0);
  EXPECT_EQ(read_file(path), "[]");
  // The user's pair is still found.
  EXPECT_TRUE(bank.lookup(screen({"Кто автор теории двух факторов?"}), nullptr));
}

// A forget and a learn rebuild the index with as many items as before, the last now a question of
// far fewer terms: it is found, and the long one it replaced is not.
TEST_F(KbLookup, AnIndexRebuiltAtTheSameSizeCountsTheNewQuestionsTerms) {
  const std::string long_q = "Какие функции выполняют планирование организация мотивация контроль координация в управлении?";
  bank.learn(long_q, "Все перечисленные");
  const auto long_screen = screen({long_q, "Все перечисленные"});
  ASSERT_TRUE(bank.lookup(long_screen, nullptr));
  const size_t size = bank.size();
  EXPECT_EQ(bank.forget(long_q), 1);
  bank.learn("Что такое делегирование?", "Передача полномочий");
  ASSERT_EQ(bank.size(), size);
  const auto hit = bank.lookup(screen({"Что такое делегирование?", "Передача полномочий"}), nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->item.a, "Передача полномочий");
  EXPECT_FALSE(bank.lookup(long_screen, nullptr));
}

TEST_F(KbLookup, LearnIgnoresEmptyInputAndShortQuestions) {
  const std::string path = dir.file("learned.json");
  bank.learn("", "Ответ");
  bank.learn("Нормальный вопрос о мотивации", json::array({" ", ""}));
  bank.learn("Нормальный вопрос о мотивации", nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  bank.learn("Что это?", "Ничего");  // normalised to 7 characters: not stored, file still written
  EXPECT_EQ(bank.size(), 3u);
  EXPECT_EQ(read_file(path), "[]");
}

TEST_F(KbLookup, LearnedPairsSurviveAReload) {
  bank.learn("Что такое матричная структура управления?", json::array({"Двойное подчинение"}));
  AnswerBank again(dir.file("learned.json"), {dir.path()});
  testing::internal::CaptureStdout();
  again.load();
  testing::internal::GetCapturedStdout();
  const auto hit = again.lookup(screen({"Что такое матричная структура управления?", "Двойное подчинение"}), nullptr);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->item.src, SRC_LEARNED);
  ASSERT_TRUE(hit->answer_lines);
}

TEST_F(KbLookup, FailedWriteKeepsMemoryAndTheOldFile) {
  const std::string path = dir.file("learned.json");
  bank.learn("Что такое матричная структура управления?", "Двойное подчинение");
  const std::string before = read_file(path);
  // The temporary file of the atomic write cannot be created where a folder of its name stands.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  std::filesystem::create_directory(tmp);
  testing::internal::CaptureStdout();
  bank.learn("Кто ввёл понятие научного управления?", "Фредерик Тейлор");
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::remove(tmp);
  EXPECT_NE(out.find("✗ не сохранил " + path + ": "), std::string::npos) << out;
  EXPECT_EQ(read_file(path), before);
  EXPECT_TRUE(bank.lookup(screen({"Кто ввёл понятие научного управления?"}), nullptr));
  // The next successful write brings the file up to date.
  bank.forget("нет такого вопроса в базе");
  EXPECT_EQ(answers::parse_json(read_file(path)).pairs.size(), 2u);
}

TEST_F(KbLookup, ConcurrentLearnForgetAndLookupLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string q = "Вопрос потока " + std::to_string(t) + " номер " + std::to_string(i);
        bank.learn(q, "Ответ " + std::to_string(i));
        if (i % 4 == 0) bank.forget(q);
      }
    });
  }
  threads.emplace_back([this] {
    const auto lines = screen({"Кто автор теории двух факторов?", "Фредерик Герцберг"});
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(bank.lookup(lines, nullptr));
  });
  for (auto& th : threads) th.join();
  std::vector<std::pair<std::string, std::string>> learned;
  for (const auto& it : bank.items())
    if (it.src == SRC_LEARNED) learned.emplace_back(it.q, it.a);
  EXPECT_EQ(learned.size(), 3u * 30u);
  std::vector<std::pair<std::string, std::string>> on_disk;
  for (const auto& p : answers::parse_json(read_file(dir.file("learned.json"))).pairs) on_disk.emplace_back(p.q, p.a);
  EXPECT_EQ(on_disk, learned);
}

TEST(KbBankFiles, BadFilesNeverCostGoodPairs) {
  TempDir dir;
  std::string big = "[";
  for (int i = 0; i < 20000; ++i)
    big += std::string(i ? "," : "") + R"({"q": "Большой файл, вопрос номер )" + std::to_string(i) + R"(", "a": "Ответ"})";
  big += ", 17]";
  write_file(dir.file("answers.json"), big);
  write_file(dir.file("answers.txt"), "\xEF\xBB\xBF\xFF\xFE\r\nВопрос с битым байтом \xC0 внутри\r\n= Ответ\r\n");
  write_file(dir.file("learned.json"), "");
  AnswerBank bank(dir.file("learned.json"), {dir.path()});
  testing::internal::CaptureStdout();
  bank.load();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("пропущено записей: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("База ответов: запомненных ответов модели — 0"), std::string::npos) << out;
  ASSERT_EQ(bank.size(), 20001u);
  // A file this big is read by two threads: the pairs still come in file order, after the one of
  // answers.txt.
  const auto items = bank.items();
  for (int i : {0, 1, 9999, 10000, 10001, 19999})
    EXPECT_EQ(items[static_cast<size_t>(i) + 1].q, "Большой файл, вопрос номер " + std::to_string(i));
  EXPECT_TRUE(bank.lookup(screen({"Вопрос с битым байтом внутри", "Ответ"}), nullptr));
  for (const char* q : {"Большой файл, вопрос номер 77", "Большой файл, вопрос номер 12345"}) {
    const auto hit = bank.lookup(screen({q, "Ответ"}), nullptr);
    ASSERT_TRUE(hit) << q;
    EXPECT_EQ(hit->item.q, q);
  }
}

}  // namespace
}  // namespace orvik
