// The status text convention, the answer card's content and the Russian plural.
#include <gtest/gtest.h>

#include "ui/card_state.h"
#include "ui/status_text.h"

using namespace orvik;

// Pins how one status string becomes the parts of a card, how an answer becomes the same kind of
// card, and how counted nouns are inflected. parse_status() picks the state from a leading icon
// and splits the rest into title, body and chips, while answer_content() builds these from fields
// and adds a caption. card_style() then maps a state to its pill and colour. The texts are
// compared exactly, spaces included.
TEST(StatusText, ParsesIconsTitlesBodiesAndChips) {
  struct Case {
    const char* text;
    // A known icon sets the state and is removed. An unknown one stays in the title with the state
    // Info, as does text without an icon.
    CardState state;
    // The title is the first line, trimmed. Variation selector bytes (EF B8 8F) after the icon are
    // skipped, even when doubled, so both spellings of the warning sign give the same title.
    const char* title;
    // Blank lines are dropped from the body, but the remaining lines keep their own spaces.
    const char* body;
    // A line starting with the book icon is split at semicolons, and pieces that are blank after
    // trimming are dropped. Several such lines add to one list; the icon in mid-line leaves the
    // line in the body.
    std::vector<std::string> chips;
  } cases[] = {
      {"📸 Снимаю экран…", CardState::Work, "Снимаю экран…", "", {}},
      {"⚠ Горячие клавиши не работают", CardState::Warn, "Горячие клавиши не работают", "", {}},
      {"⚠\xEF\xB8\x8F Горячие клавиши не работают", CardState::Warn, "Горячие клавиши не работают", "", {}},
      {"⚠\xEF\xB8\x8F\xEF\xB8\x8F   x  ", CardState::Warn, "x", "", {}},
      {"ℹ\xEF\xB8\x8F Сохранено", CardState::Info, "Сохранено", "", {}},
      {"❌ Ошибка: ValueError: нет строк", CardState::Error, "Ошибка: ValueError: нет строк", "", {}},
      {"✅ Готово", CardState::Info, "Готово", "", {}},
      {"💾 Сохранено", CardState::Info, "Сохранено", "", {}},
      {"🗑 Забыл ответ", CardState::Info, "Забыл ответ", "", {}},
      {"🔎 Ищу", CardState::Work, "Ищу", "", {}},
      {"🤖 Спрашиваю модель…", CardState::Work, "Спрашиваю модель…", "", {}},
      {"⏳ Уже решаю…", CardState::Work, "Уже решаю…", "", {}},
      {"⟳ Повтор 2/3", CardState::Work, "Повтор 2/3", "", {}},
      {"🔌 Проверяю", CardState::Work, "Проверяю", "", {}},
      {"Буфер обмена пуст", CardState::Info, "Буфер обмена пуст", "", {}},
      {"🎉 Неизвестный значок", CardState::Info, "🎉 Неизвестный значок", "", {}},
      {"  \n", CardState::Info, "", "", {}},
      {"", CardState::Info, "", "", {}},
      {"❌ Нет связи\n\n  Проверьте сеть  \n\nИ ещё", CardState::Error, "Нет связи", "  Проверьте сеть  \nИ ещё", {}},
      {"✅ Соединение есть\n📚 Лекция 1; ; Семинар 2 ;", CardState::Info, "Соединение есть", "", {"Лекция 1", "Семинар 2"}},
      {"✅ Ок\n📚 ; ;\n📚Одна", CardState::Info, "Ок", "", {"Одна"}},
      {"✅ Ок\nтекст 📚 не в начале", CardState::Info, "Ок", "текст 📚 не в начале", {}},
  };
  for (const auto& c : cases) {
    const StatusParts p = parse_status(c.text);
    EXPECT_EQ(p.state, c.state) << c.text;
    EXPECT_EQ(p.title, c.title) << c.text;
    EXPECT_EQ(p.body, c.body) << c.text;
    EXPECT_EQ(p.chips, c.chips) << c.text;
  }
}

TEST(StatusText, EachStateHasItsPillAndColour) {
  // Work shares its colour with Warn, and Idle with Info, so the pill text is what tells them
  // apart.
  const struct {
    CardState state;
    std::string pill, colour;
  } cases[] = {
      {CardState::Idle, "готов", "#3fd8e0"},   {CardState::Work, "думаю", "#fbbf24"},
      {CardState::Answer, "ответ", "#34d399"}, {CardState::Bank, "из базы", "#74e6ec"},
      {CardState::Error, "ошибка", "#f87171"}, {CardState::Warn, "внимание", "#fbbf24"},
      {CardState::Info, "готово", "#3fd8e0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(card_style(c.state).pill, c.pill) << c.pill;
    EXPECT_EQ(card_style(c.state).colour, c.colour) << c.pill;
  }
}

TEST(AnswerContent, CaptionBodyChipsAndTitle) {
  // The caption joins the parts that apply: number, clicked mark and seconds, here 3.04 shown as
  // 3.0.
  CardContent c = answer_content(
      {.answers = {"Планирование"}, .num = "2", .from_bank = true, .found = true, .clicked = true, .secs = 3.04});
  EXPECT_EQ(c.state, CardState::Bank);
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  № 2  ·  выбрано  ·  3.0 с");
  EXPECT_EQ(c.title, "Планирование");
  EXPECT_EQ(c.body, "");

  // A blank number is left out of the caption, and several answers go on separate lines. An answer
  // not found on the screen adds the request to choose by hand.
  c = answer_content({.answers = {"А", "Б"}, .num = "", .found = false});
  EXPECT_EQ(c.state, CardState::Answer);
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  0.0 с");
  EXPECT_EQ(c.body, "Вариант на экране не найден — выберите вручную.");
  EXPECT_EQ(c.title, "А\nБ");

  // The number may also be numeric. Without answers the title is a question mark, and the
  // explanation precedes the not-found line.
  c = answer_content({.num = 3, .why = "Потому что", .found = false, .secs = 0.96});
  EXPECT_EQ(c.title, "?");
  EXPECT_EQ(c.body, "Потому что\nВариант на экране не найден — выберите вручную.");
  EXPECT_EQ(c.caption, "ОТВЕТ  ·  № 3  ·  1.0 с");

  c = answer_content(
      {.answers = {"x"}, .sources = {"12 Лекция", "1.2 Семинар", "1. Введение", "3Д модели", "7  Тема"}, .found = true});
  // A leading number is cut from a source name only when whitespace follows it directly: "1.2
  // Семинар" loses it, while "1. Введение" and "3Д модели" stay whole.
  EXPECT_EQ(c.chips, (std::vector<std::string>{"Лекция", "Семинар", "1. Введение", "3Д модели", "Тема"}));
}

// The last two digits decide first: 111 ends in 11 and takes the third form, although 101 and 21
// take the first. Negative counts go by magnitude, and LLONG_MIN is included because its magnitude
// does not fit in a long long, so plain negation would overflow.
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
