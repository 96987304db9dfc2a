// `orvik-solver kb QUERY...` and the materials shipped with the program: the command prints the
// block a solve would send, and the example answers.txt is a valid answer file.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/config.h"
#include "kb/answer_files.h"
#include "kb/bank_text.h"
#include "kb/knowledge.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

// Each run is a separate process whose ORVIK_SOLVER_HOME points at the temporary directory, so it
// takes its materials and settings from there.
TEST(KbCommand, PrintsBlockAndSourcesFromTheConfiguredMaterials) {
  test::TempDir home;
  std::filesystem::create_directory(home.file("knowledge"));
  test::write_file(home.file("knowledge/01 Мотивация.txt"), "Двухфакторная теория Герцберга: гигиенические факторы.");
  test::write_file(home.file("knowledge/02 Контроль.md"), "Предварительный, текущий и заключительный контроль.");
  const auto r = test::run_process({test::app_binary(), "kb", "Герцберг", "гигиенические"}, {{"ORVIK_SOLVER_HOME", home.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  // Only the first file shares words with the query, so the second adds neither a fragment nor a
  // source. The label is the file name without its extension.
  EXPECT_EQ(out["block"], "Материалы курса:\n[01 Мотивация]\nДвухфакторная теория Герцберга: гигиенические факторы.\n\n");
  EXPECT_EQ(out["sources"], json::array({"01 Мотивация"}));

  // Written after the first run, which therefore worked without a config.json. The query still
  // matches the first file, so the empty result comes from the setting alone.
  test::write_file(home.file("config.json"), R"({"use_knowledge": false})");
  const auto off = test::run_process({test::app_binary(), "kb", "Герцберг"}, {{"ORVIK_SOLVER_HOME", home.path()}});
  ASSERT_EQ(off.status, 0);
  EXPECT_EQ(json::parse(off.out), json::parse(R"({"block": "", "sources": []})"));
}

TEST(KbShipped, ExampleAnswersAndCourseMaterialsAreUsable) {
  const auto parsed = answers::parse_txt(test::read_file(std::string(ORVIK_SOURCE_DIR) + "/answers.txt"));
  // Stops here on a short list, since the loop below would pass on an empty one.
  ASSERT_GE(parsed.pairs.size(), 10u);
  for (const auto& p : parsed.pairs) {
    // The size is in UTF-8 bytes, so 8 means four Cyrillic letters.
    EXPECT_GE(bank_normalize(p.q).size(), 8u) << p.q;
    EXPECT_EQ(p.q.find('#'), std::string::npos) << p.q;
  }
  Knowledge kb;
  kb.load({std::string(ORVIK_SOURCE_DIR) + "/knowledge"});
  // Unreadable files are listed too, so the searches below must show that text was indexed.
  EXPECT_GE(kb.files.size(), 12u);
  for (const char* q : {"пирамида потребностей Маслоу", "матричная структура двойное подчинение", "SWOT-анализ угрозы",
                        "сопротивление изменениям", "теория ожиданий Врума", "стили руководства Левина"})
    EXPECT_FALSE(kb.search(q).empty()) << q;
}

}  // namespace
}  // namespace orvik
