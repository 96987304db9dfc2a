// The user's answer files are hand-written and arrive from every editor: byte-order marks, CRLF,
// stray bytes and odd JSON must not cost the user a single good pair. learned.json is written by us
// and must come out byte for byte in the documented form.
#include <gtest/gtest.h>

#include "kb/answer_files.h"

namespace orvik {
namespace {

using answers::Pair;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs flat(const answers::Parsed& p) {
  Pairs out;
  for (const auto& x : p.pairs) out.emplace_back(x.q, x.a);
  return out;
}

TEST(KbAnswersTxt, Table) {
  struct Case {
    const char* name;
    std::string text;
    Pairs want;
  };
  const std::vector<Case> cases = {
      {"two question lines, two answers",
       "Какие факторы Герцберг\nотносит к гигиеническим?\n= Заработная плата\n=Условия труда\n",
       {{"Какие факторы Герцберг относит к гигиеническим?", "Заработная плата"},
        {"Какие факторы Герцберг относит к гигиеническим?", "Условия труда"}}},
      {"several = and blanks", "Вопрос о планировании\n===   Стратегическое  \n", {{"Вопрос о планировании", "Стратегическое"}}},
      {"comment inside a block does not split it",
       "Кто предложил пирамиду потребностей?\n   # проверено на семинаре\n= Маслоу",
       {{"Кто предложил пирамиду потребностей?", "Маслоу"}}},
      {"blocks separated by blank lines with white space",
       "Первый вопрос курса\n= Один\n \t \nВторой вопрос курса\n= Два",
       {{"Первый вопрос курса", "Один"}, {"Второй вопрос курса", "Два"}}},
      {"block without answers gives nothing", "Вопрос без ответа\n\nВопрос с ответом\n= Да", {{"Вопрос с ответом", "Да"}}},
      {"empty answer dropped", "Вопрос о контроле\n=\n= Текущий", {{"Вопрос о контроле", "Текущий"}}},
      {"answers only: empty question", "= Ответ без вопроса", {}},
      {"byte-order mark and CRLF", "\xEF\xBB\xBFВопрос про SWOT\r\n=Сильные стороны\r\n\r\nВопрос про PEST\r\n= Политика\r\n",
       {{"Вопрос про SWOT", "Сильные стороны"}, {"Вопрос про PEST", "Политика"}}},
      {"old Mac line ends", "Вопрос один\r= А\r\rВопрос два\r= Б", {{"Вопрос один", "А"}, {"Вопрос два", "Б"}}},
      {"invalid UTF-8 keeps the pair", "Вопрос \xFF\xFE с мусором\n= Ответ", {{"Вопрос \uFFFD\uFFFD с мусором", "Ответ"}}},
      {"empty file", "", {}},
      {"comments only", "# один\n# два\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(answers::parse_txt(c.text)), c.want) << c.name;
}

TEST(KbAnswersJson, Table) {
  struct Case {
    const char* name;
    std::string text;
    Pairs want;
    size_t skipped;
  };
  const std::vector<Case> cases = {
      {"q and a", R"([{"q": "Вопрос один", "a": "Ответ"}])", {{"Вопрос один", "Ответ"}}, 0},
      {"long names and fallbacks",
       R"([{"question": "Вопрос два", "answer": "Б"}, {"q": "", "question": "Вопрос три", "a": "В", "answer": "Г"}])",
       {{"Вопрос два", "Б"}, {"Вопрос три", "В"}}, 0},
      {"empty pairs dropped", R"([{"q": "Вопрос", "a": ""}, {"a": "Ответ"}, {}])", {}, 0},
      {"numbers are texts", R"([{"q": "Сколько уровней у пирамиды Маслоу?", "a": 5}])",
       {{"Сколько уровней у пирамиды Маслоу?", "5"}}, 0},
      {"entries that are not objects are skipped, the rest kept",
       R"([1, "текст", null, [], {"q": "Вопрос", "a": "Ответ"}])", {{"Вопрос", "Ответ"}}, 4},
      {"fields that are not texts", R"([{"q": ["список"], "a": "А"}, {"q": "Вопрос", "a": {"x": 1}}, {"q": true, "a": "Б"}])",
       {}, 3},
      {"blank file", " \n", {}, 0},
      {"empty file", "", {}, 0},
      {"byte-order mark and CRLF", "\xEF\xBB\xBF[\r\n{\"q\": \"Вопрос\", \"a\": \"Ответ\"}\r\n]", {{"Вопрос", "Ответ"}}, 0},
      {"invalid UTF-8 inside a text", "[{\"q\": \"Вопрос \xC3\x28\", \"a\": \"Ответ\"}]", {{"Вопрос \uFFFD(", "Ответ"}}, 0},
      {"a key given twice keeps its last value", R"([{"q": "Первый", "q": "Второй вопрос", "a": "Да"}])",
       {{"Второй вопрос", "Да"}}, 0},
      {"a bad field with a good fallback still gives the pair",
       R"([{"q": true, "question": "Вопрос", "a": 1.5, "x": {"q": "вложенный"}}])", {{"Вопрос", "1.5"}}, 0},
      {"nested lists and objects are one entry each",
       R"([[{"q": "внутри списка", "a": "нет"}], {"q": "Вопрос", "a": "Ответ", "answer": [1, {"a": 2}]}])",
       {{"Вопрос", "Ответ"}}, 1},
      {"separator characters only", "\x1c\x1f \n", {}, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = answers::parse_json(c.text);
    EXPECT_EQ(flat(parsed), c.want) << c.name;
    EXPECT_EQ(parsed.skipped, c.skipped) << c.name;
  }
  for (const char* bad : {"{\"q\": \"Вопрос\", \"a\": \"Ответ\"}", "[{\"q\": ", "не JSON", "42"})
    EXPECT_THROW(answers::parse_json(bad), std::runtime_error) << bad;
}

TEST(KbLearnedJson, ExactBytes) {
  EXPECT_EQ(answers::dump_learned({}), "[]");
  const std::vector<Pair> pairs = {{"Кто автор теории X и Y?", "Макгрегор"}, {"Цитата \"в кавычках\"\tи\\", "Строка\nвторая"}};
  EXPECT_EQ(answers::dump_learned(pairs),
            "[\n"
            " {\n"
            "  \"q\": \"Кто автор теории X и Y?\",\n"
            "  \"a\": \"Макгрегор\"\n"
            " },\n"
            " {\n"
            "  \"q\": \"Цитата \\\"в кавычках\\\"\\tи\\\\\",\n"
            "  \"a\": \"Строка\\nвторая\"\n"
            " }\n"
            "]");
  // Control characters are escaped in lower-case hex; non-ASCII stays as it is.
  EXPECT_EQ(answers::dump_learned({{"a\x01", "ё"}}), "[\n {\n  \"q\": \"a\\u0001\",\n  \"a\": \"ё\"\n }\n]");
  // What is written reads back the same.
  EXPECT_EQ(flat(answers::parse_json(answers::dump_learned(pairs))),
            (Pairs{{pairs[0].q, pairs[0].a}, {pairs[1].q, pairs[1].a}}));
}

}  // namespace
}  // namespace orvik
