// The course search on real files: which files are read, how fragments are ranked and how many of
// them fit the prompt's budget, and the exact block the prompt receives.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/utf8.h"
#include "kb/knowledge.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

using test::TempDir;
using test::write_file;

std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// One chunk per file: file names fix the chunk order.
Knowledge index_of(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, text] : files) write_file(dir.file(name), text);
  Knowledge kb;
  kb.load({dir.path()});
  return kb;
}

std::vector<std::string> sources(const std::vector<KnowledgeChunk>& v) {
  std::vector<std::string> out;
  for (const auto& c : v) out.push_back(c.source);
  return out;
}

TEST(KbSearch, LoadReadsTextAndMarkdownFilesInNameOrder) {
  TempDir pkg, app;
  write_file(pkg.file("02 Лекция.md"), "пакетная версия лекции");
  write_file(pkg.file("03 Только в пакете.TXT"), "планирование");
  write_file(app.file("02 Лекция.md"), "обновлённая версия лекции");
  write_file(app.file("01 Семинар 1.txt"), "Семинар\r\n\r\nвторой абзац");
  write_file(app.file("notes.pdf"), "не материал");
  write_file(app.file("a.b.md"), "\xEF\xBB\xBFмат\xFF" "ериал");  // BOM and a stray byte
  std::filesystem::create_directory(app.file("broken.txt"));      // listed, cannot be read
  Knowledge kb;
  kb.load({pkg.path(), app.path() + "/missing", app.path()});
  EXPECT_EQ(kb.files, (std::vector<std::string>{"01 Семинар 1.txt", "02 Лекция.md", "03 Только в пакете.TXT",
                                                "a.b.md", "broken.txt"}));
  ASSERT_EQ(kb.chunks.size(), 4u);
  EXPECT_EQ(kb.chunks[0].source, "01 Семинар 1");
  EXPECT_EQ(kb.chunks[0].text, "Семинар\nвторой абзац");  // CRLF blank line still separates units
  EXPECT_EQ(kb.chunks[1].text, "обновлённая версия лекции");  // the program's folder wins
  EXPECT_EQ(kb.chunks[2].source, "03 Только в пакете");
  EXPECT_EQ(kb.chunks[3].source, "a.b");
  EXPECT_EQ(kb.chunks[3].text, "материал");
  EXPECT_EQ(kb.tf[1].at("версия"), 1);
  EXPECT_EQ(kb.df.at("версия"), 1);
  // Terms: семина, второй, абзац | обновл, версия, лекции | планир | матери = 8 over 4 chunks.
  EXPECT_DOUBLE_EQ(kb.avgdl, 2.0);
}

TEST(KbSearch, EmptyFolderAnswersNothing) {
  TempDir dir;
  Knowledge kb;
  kb.load({dir.path()});
  EXPECT_TRUE(kb.chunks.empty());
  EXPECT_DOUBLE_EQ(kb.avgdl, 1.0);
  EXPECT_TRUE(kb.search("мотивация").empty());
}

TEST(KbSearch, RanksByBm25AndDropsWeakMatches) {
  TempDir dir;
  std::string long_tail = "мотивация";
  for (int i = 0; i < 60; ++i) long_tail += " слово" + std::to_string(i);
  const auto kb = index_of(dir, {{"1.txt", "мотивация гигиена мотивация гигиена факторы"},
                                 {"2.txt", long_tail},
                                 {"3.txt", "гигиена условия труда"},
                                 {"4.txt", "планирование бюджет"},
                                 {"5.txt", "контроль качество"}});
  // File 2 matches, but below 35 % of the best score: left out although k is not reached.
  EXPECT_EQ(sources(kb.search("Гигиена и мотивация?")), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(sources(kb.search("мотивация", 1)), (std::vector<std::string>{"1"}));
  // Only stop words: nothing.
  EXPECT_TRUE(kb.search("Выберите правильный вариант ответа").empty());
  EXPECT_TRUE(kb.search("стратегия").empty());
}

TEST(KbSearch, EqualScoresPutTheLaterChunkFirst) {
  TempDir dir;
  const auto kb = index_of(dir, {{"a.txt", "лидерство стиль"}, {"b.txt", "лидерство стиль"}, {"c.txt", "иное"}});
  EXPECT_EQ(sources(kb.search("лидерство")), (std::vector<std::string>{"b", "a"}));
}

TEST(KbSearch, BudgetCutsTheFirstFragmentAndSkipsLaterOnesThatDoNotFit) {
  TempDir dir;
  const std::string big = "бюджет " + rep("ж", 793);  // 800 characters
  const auto kb = index_of(dir, {{"1.txt", big}, {"2.txt", "прочее"}});
  const auto one = kb.search("бюджет", 4, 500);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, utf8::encode(utf8::decode(big).substr(0, 500)));
}

TEST(KbSearch, WalkSkipsWhatDoesNotFitAndStopsAfterThreeTimesK) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  // 0: long, many hits; 1-5: short, the best scores; 6: tiny, the weakest but still above 35 %.
  files.push_back({"f0.txt", rep("бюджет ", 10) + rep("слово ", 100)});
  for (int j = 1; j <= 5; ++j)
    files.push_back({"f" + std::to_string(j) + ".txt", rep("бюджет ", 5) + rep("текст" + std::to_string(j) + " ", 20)});
  files.push_back({"f6.txt", "бюджет план"});
  for (int j = 7; j <= 11; ++j) files.push_back({"f" + std::to_string(j) + ".txt", rep("прочее ", 30)});
  const auto kb = index_of(dir, files);
  // Ranked f5 f4 f3 f2 f1 f0 f6; with k=2 only six are walked: f5 taken, the rest too long for 300.
  EXPECT_EQ(sources(kb.search("бюджет", 2, 300)), (std::vector<std::string>{"f5"}));
  // With k=3 the walk reaches f6, which fits.
  EXPECT_EQ(sources(kb.search("бюджет", 3, 300)), (std::vector<std::string>{"f5", "f6"}));
  // A budget that fits two short fragments takes them and skips the rest.
  EXPECT_EQ(sources(kb.search("бюджет", 4, 400)), (std::vector<std::string>{"f5", "f4", "f6"}));
}

TEST(KbBlock, FormatsTheChosenFragments) {
  TempDir dir;
  const auto kb = index_of(dir, {{"01 Лекция.txt", "SWOT-анализ: сильные и слабые стороны"},
                                 {"02 Семинар.md", "PEST-анализ и SWOT-анализ внешней среды"},
                                 {"03.txt", "иное"}});
  Config cfg;
  const auto [block, srcs] = kb_block(&kb, cfg, "SWOT-анализ");
  EXPECT_EQ(block,
            "Материалы курса:\n[02 Семинар]\nPEST-анализ и SWOT-анализ внешней среды\n\n"
            "[01 Лекция]\nSWOT-анализ: сильные и слабые стороны\n\n");
  EXPECT_EQ(srcs, (std::vector<std::string>{"02 Семинар", "01 Лекция"}));

  Config one(json{{"kb_chunks", 1}, {"kb_max_chars", 5}});
  // Only "swot" counts now, and the shorter fragment wins; cut to five characters.
  EXPECT_EQ(kb_block(&kb, one, "SWOT").first, "Материалы курса:\n[01 Лекция]\nSWOT-\n\n");

  const KbBlock none;
  EXPECT_EQ(kb_block(nullptr, cfg, "SWOT"), none);
  EXPECT_EQ(kb_block(&kb, Config(json{{"use_knowledge", false}}), "SWOT"), none);
  EXPECT_EQ(kb_block(&kb, cfg, " \n\t"), none);
  EXPECT_EQ(kb_block(&kb, cfg, "правильный ответ"), none);
}

}  // namespace
}  // namespace orvik
