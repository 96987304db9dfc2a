// The status text convention, the answer card's content and the Russian plural.
#include <gtest/gtest.h>

#include "ui/status_card.h"
#include "ui/status_text.h"

using namespace orvik;

// Each row gives one status text and the four parts parse_status must split it into. A known icon
// selects the state and is cut from the title; the checks don't stop at the first mismatch, so one
// run reports every failing row.
TEST(StatusText, ParsesIconsTitlesBodiesAndChips) {
  struct Case {
    const char* text;
    // Text without an icon, with an unknown icon, or with nothing but whitespace falls back to
    // "info".
    const char* state;
    // The title is the first line, trimmed. Any run of variation selectors (bytes EF B8 8F) after
    // a known icon goes with it, while an unknown icon stays in the title.
    const char* title;
    // Later lines keep their own spaces, but blank ones are dropped, so the text after "Нет связи"
    // becomes two lines joined by a single newline.
    const char* body;
    // Chips come from lines that start with 📚, split at semicolons, trimmed and without empty
    // pieces: "Лекция 1; ; Семинар 2 ;" yields two. Elsewhere in a line the mark is ordinary body
    // text.
    std::vector<std::string> chips;
  } cases[] = {
      {"📸 Снимаю экран…", "work", "Снимаю экран…", "", {}},
      {"⚠ Горячие клавиши не работают", "warn", "Горячие клавиши не работают", "", {}},
      {"⚠\xEF\xB8\x8F Горячие клавиши не работают", "warn", "Горячие клавиши не работают", "", {}},
      {"⚠\xEF\xB8\x8F\xEF\xB8\x8F   x  ", "warn", "x", "", {}},
      {"ℹ\xEF\xB8\x8F Сохранено", "info", "Сохранено", "", {}},
      {"❌ Ошибка: ValueError: нет строк", "error", "Ошибка: ValueError: нет строк", "", {}},
      {"✅ Готово", "info", "Готово", "", {}},
      {"💾 Сохранено", "info", "Сохранено", "", {}},
      {"🗑 Забыл ответ", "info", "Забыл ответ", "", {}},
      {"🔎 Ищу", "work", "Ищу", "", {}},
      {"🤖 Спрашиваю модель…", "work", "Спрашиваю модель…", "", {}},
      {"⏳ Уже решаю…", "work", "Уже решаю…", "", {}},
      {"⟳ Повтор 2/3", "work", "Повтор 2/3", "", {}},
      {"🔌 Проверяю", "work", "Проверяю", "", {}},
      {"Буфер обмена пуст", "info", "Буфер обмена пуст", "", {}},
      {"🎉 Неизвестный значок", "info", "🎉 Неизвестный значок", "", {}},
      {"  \n", "info", "", "", {}},
      {"", "info", "", "", {}},
      {"❌ Нет связи\n\n  Проверьте сеть  \n\nИ ещё", "error", "Нет связи", "  Проверьте сеть  \nИ ещё", {}},
      {"✅ Соединение есть\n📚 Лекция 1; ; Семинар 2 ;", "info", "Соединение есть", "", {"Лекция 1", "Семинар 2"}},
      {"✅ Ок\n📚 ; ;\n📚Одна", "info", "Ок", "", {"Одна"}},
      {"✅ Ок\nтекст 📚 не в начале", "info", "Ок", "текст 📚 не в начале", {}},
  };
  for (const auto& c : cases) {
    const StatusParts p = parse_status(c.text);
    EXPECT_EQ(p.state, c.state) << c.text;
    EXPECT_EQ(p.title, c.title) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
    EXPECT_EQ(p.chips, c.chips) << c.text;
  }
}

TEST(StatusText, StateStyleFallsBackToInfo) {
  EXPECT_EQ(state_style("work"), (std::pair<std::string, std::string>{"думаю", "#fbbf24"}));
  EXPECT_EQ(state_style("bank"), (std::pair<std::string, std::string>{"из базы", "#74e6ec"}));
  // Compared with the "info" style itself, so its colour can change without breaking this check.
  EXPECT_EQ(state_style("whatever"), state_style("info"));
  EXPECT_EQ(state_style("info").first, "готово");
}

TEST(AnswerContent, CaptionBodyChipsAndTitle) {
  const json clicked_bank = {{"answers", {"Планирование"}}, {"num", "2"},       {"why", ""},
                             {"sources", json::array()},   {"from_bank", true}, {"found", true},
                             {"clicked", true},           {"secs", 3.04}};
  CardContent c = answer_content(clicked_bank);
  EXPECT_EQ(c.state, "bank");
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  № 2  ·  выбрано  ·  3.0 с");
  EXPECT_EQ(c.title, "Планирование");

  // A null time counts as 0.0, and an empty number drops its caption part together with the
  // separator.
  c = answer_content({{"answers", {"А", "Б"}}, {"found", false}, {"secs", nullptr}, {"num", ""}});
  EXPECT_EQ(c.state, "answer");
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  0.0 с");
  EXPECT_EQ(c.body, "Вариант на экране не найден — выберите вручную.");
  EXPECT_EQ(c.title, "А\nБ");

  // Without answers the title is "?". The number may be a JSON integer as well as a string, and
  // 0.96 rounds to 1.0.
  c = answer_content({{"why", "Потому что"}, {"found", false}, {"num", 3}, {"secs", 0.96}});
  EXPECT_EQ(c.title, "?");
  EXPECT_EQ(c.body, "Потому что\nВариант на экране не найден — выберите вручную.");
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  № 3  ·  1.0 с");

  // A leading number is stripped only when whitespace follows it directly: "1.2 Семинар" loses it,
  // "1. Введение" and "3Д модели" don't.
  c = answer_content({{"answers", {"x"}}, {"sources", {"12 Лекция", "1.2 Семинар", "1. Введение", "3Д модели", "7  Тема"}}});
  EXPECT_EQ(c.chips, (std::vector<std::string>{"Лекция", "Семинар", "1. Введение", "3Д модели", "Тема"}));
}

// The last digit picks the form, except that 11 to 14 take the third: 21 goes with 1, 111 with 11.
// The sign is ignored, and LLONG_MIN is included because its magnitude doesn't fit in a long long.
TEST(PluralRu, Forms) {
  struct Case {
    long long n;
    const char* want;
  } cases[] = {{1, "запрос"},    {21, "запрос"},    {101, "запрос"},   {2, "запроса"},   {3, "запроса"},
               {4, "запроса"},   {22, "запроса"},   {0, "запросов"},   {5, "запросов"},  {11, "запросов"},
               {12, "запросов"}, {14, "запросов"},  {111, "запросов"}, {-1, "запрос"},   {-12, "запросов"},
               {LLONG_MIN, "запросов"}};
  for (const auto& c : cases) EXPECT_EQ(plural_ru(c.n, "запрос", "запроса", "запросов"), c.want) << c.n;
}
