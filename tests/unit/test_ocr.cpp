// Recognition with the real Tesseract on small rendered screens: lines, boxes and reading order;
// the table we read equals the plain command's; the ocr subcommand prints the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <optional>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include "app/paths.h"
#include "screen/resample.h"
#include "screen/tesseract.h"
#include "screen/tsv_lines.h"
#include "screen/text_ratio.h"
#include "screen/run_program.h"
#include "support/offscreen.h"
#include "support/page_corpus.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

struct Drawn {
  std::string text;
  QRect rect;  // where the ink is, in image pixels
};

// A small page: a Russian question, an English line and a Russian answer, one under another.
QImage render(std::vector<Drawn>& drawn) {
  test::offscreen_gui();
  QImage img(560, 170, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(17);
  p.setFont(f);
  p.setPen(QColor(20, 20, 20));
  const QFontMetrics fm(f);
  const std::vector<std::pair<QPoint, std::string>> items = {
      {{24, 40}, "Какая функция управления главная?"},
      {{60, 90}, "Planning and control of resources"},
      {{24, 140}, "Ответ: планирование деятельности"},
  };
  for (const auto& [at, text] : items) {
    const QString q = QString::fromStdString(text);
    p.drawText(at, q);
    drawn.push_back({text, fm.tightBoundingRect(q).translated(at)});
  }
  return img;
}

void expect_lines_match(const ScreenLines& lines, const std::vector<Drawn>& drawn, double tol) {
  ASSERT_EQ(lines.size(), drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_EQ(lines[i].id, static_cast<int>(i));
    EXPECT_EQ(lines[i].text, drawn[i].text);
    const QRect& r = drawn[i].rect;
    EXPECT_NEAR(lines[i].box.x1, r.left(), tol) << drawn[i].text;
    EXPECT_NEAR(lines[i].box.y1, r.top(), tol) << drawn[i].text;
    EXPECT_NEAR(lines[i].box.x2, r.right() + 1, tol) << drawn[i].text;
    EXPECT_NEAR(lines[i].box.y2, r.bottom() + 1, tol) << drawn[i].text;
  }
}

TEST(Ocr, LinesAndBoxesInReadingOrder) {
  std::vector<Drawn> drawn;
  const QImage img = render(drawn);
  Config cfg;
  for (double ratio : {1.0, 2.0}) {  // enlarged twice, and as on a double-density display (scale 1)
    SCOPED_TRACE(ratio);
    expect_lines_match(ocr_lines(img, cfg, ratio), drawn, 4.0);
  }
}

TEST(Ocr, TableEqualsThePlainCommandOnTheSameImage) {
  std::vector<Drawn> drawn;
  const QImage img = render(drawn);
  test::TempDir dir;
  QImage file = img;
  file.setDotsPerMeterX(0);  // a capture has no resolution; the file must not claim one
  file.setDotsPerMeterY(0);
  ASSERT_TRUE(file.save(QString::fromStdString(dir.file("page.png")), "PNG"));
  const auto plain = run_program({"tesseract", dir.file("page.png"), "stdout", "-l", "rus+eng", "tsv"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(tesseract_tsv(img, "rus+eng"), plain.out);
}

// Test pages as students meet them, at the size recognition sees them (enlarged twice): a plain
// list of options, options in a two-column grid, a side menu beside the question, and a dense page
// of small print with English mixed in.
QImage test_page(int layout) {
  test::offscreen_gui();
  QImage img(1280, 720, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(layout == 3 ? 12 : 16);
  p.setFont(f);
  p.setPen(QColor(25, 25, 30));
  const char* questions[] = {"Кто автор теории иерархии потребностей?", "Какая функция управления связана с контролем?",
                             "Что такое делегирование полномочий?", "Which of these is a leadership style?"};
  const char* options[] = {"а) Фредерик Герцберг", "б) Абрахам Маслоу", "в) Дуглас Макгрегор", "г) Элтон Мэйо"};
  const int left = layout == 2 ? 300 : 60;
  if (layout == 2) {
    p.fillRect(0, 0, 250, 720, QColor(238, 240, 245));
    for (int i = 0; i < 14; ++i) p.drawText(20, 40 + i * 48, QString("Раздел %1. Тема курса").arg(i + 1));
    p.drawText(900, 40, "Осталось: 12:34   Попытка 1 из 3");
  }
  int y = 40;
  const int blocks = layout == 3 ? 7 : 4;
  for (int b = 0; b < blocks; ++b) {
    p.drawText(left, y, QString("Вопрос %1. ").arg(b + 1) + QString::fromUtf8(questions[b % 4]));
    y += layout == 3 ? 20 : 30;
    for (int o = 0; o < 4; ++o) {
      if (layout == 1) {
        p.drawText(left + 30 + (o % 2) * 420, y, QString::fromUtf8(options[o]));
        if (o % 2) y += 28;
      } else {
        p.drawText(left + 30, y, QString::fromUtf8(options[o]));
        y += layout == 3 ? 17 : 26;
      }
    }
    y += layout == 3 ? 12 : 24;
  }
  p.end();
  return resize_lanczos(img, img.width() * 2, img.height() * 2);
}

// The engine inside the program gives the very table of the tesseract program on the same pixels,
// so every rule that reads the table (grouping, confidences, boxes) sees the same rows.
TEST(Ocr, EngineInsideGivesTheProgramsTable) {
  for (int layout = 0; layout < 4; ++layout) {
    SCOPED_TRACE(layout);
    const QImage page = test_page(layout);
    const auto inside = library_tsv(page, "rus+eng");
    ASSERT_TRUE(inside.has_value());
    const std::string program = tesseract_tsv(page, "rus+eng");
    EXPECT_GT(parse_tsv(program).size(), 40u);
    EXPECT_EQ(*inside, program);
    EXPECT_EQ(lines_from_words(parse_tsv(*inside), 2), lines_from_words(parse_tsv(program), 2));
  }
}

// Pages with nothing to mend: a question with options one under another (no prefixes, no
// controls), and a dense page of small print with English mixed in.
QImage plain_page(int variant) {
  test::offscreen_gui();
  QImage img(1000, 420, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(variant == 0 ? 16 : 12);
  p.setFont(f);
  p.setPen(QColor(25, 25, 30));
  const char* text[] = {"Какая функция управления связана с установлением целей организации?",
                        "Планирование деятельности организации", "Контроль за исполнением решений",
                        "Мотивация персонала к труду", "Management is the process of planning and controlling resources.",
                        "Ответ засчитывается только после нажатия кнопки «Далее»."};
  int y = 40;
  for (int k = 0; k < (variant == 0 ? 4 : 12); ++k) {
    p.drawText(variant == 0 && k > 0 ? 70 : 40, y, QString::fromUtf8(text[k % 6]));
    y += variant == 0 ? 34 : 22;
  }
  p.end();
  return img;
}

// Recognition mends only what is plainly wrong. Where every text was read at first and nothing is
// amiss, its lines are exactly the first reading's; where a line spans a column gap (options in a
// grid), its parts side by side hold the same words in the same box.
TEST(Ocr, LinesAreTheFirstReadingsWhereNothingIsAmiss) {
  Config cfg;
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    const QImage page = plain_page(variant);
    const ScreenLines lines = ocr_lines(page, cfg, 1.0);
    const auto stats = last_second_look();
    EXPECT_EQ(stats.places, 0u);
    const QImage big = resize_lanczos(page, page.width() * 2, page.height() * 2);
    const ScreenLines one_pass = lines_from_words(parse_tsv(*library_tsv(big, "rus+eng")), 2);
    EXPECT_EQ(stats.first_lines, one_pass);
    EXPECT_EQ(lines, one_pass);
  }
  Config as_is(json{{"ocr_scale", 1}});  // the test page is enlarged already
  const QImage grid = test_page(1);
  const ScreenLines lines = ocr_lines(grid, as_is, 1.0);
  const ScreenLines one_pass = lines_from_words(parse_tsv(*library_tsv(grid, "rus+eng")), 1);
  EXPECT_GT(lines.size(), one_pass.size());
  auto words = [](const std::string& t) { return std::count(t.begin(), t.end(), ' ') + 1; };
  for (const auto& whole : one_pass) {
    long n = 0;
    std::optional<Box> box;
    for (const auto& l : lines)
      if (l.box.x1 >= whole.box.x1 && l.box.x2 <= whole.box.x2 && l.box.y1 >= whole.box.y1 && l.box.y2 <= whole.box.y2) {
        n += words(l.text);
        box = box ? Box{std::min(box->x1, l.box.x1), std::min(box->y1, l.box.y1), std::max(box->x2, l.box.x2),
                        std::max(box->y2, l.box.y2)}
                  : l.box;
      }
    EXPECT_EQ(n, words(whole.text)) << whole.text;
    EXPECT_EQ(box, whole.box) << whole.text;
  }
}

// In our users' locale the C library reads "0.5" as 0 and writes "96,5": the engine inside the
// program must read its parameters and write its table the same in any process locale (a fresh
// engine is loaded here, in that locale, by asking for a language list not loaded before).
TEST(Ocr, EngineWorksInACommaLocale) {
  std::vector<Drawn> drawn;
  const QImage img = render(drawn);
  ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "scripts/install-deps.sh generates ru_RU.UTF-8";
  const auto comma = library_tsv(img, "eng+rus");
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(comma.has_value());
  EXPECT_EQ(*comma, tesseract_tsv(img, "eng+rus"));
  EXPECT_EQ(lines_from_words(parse_tsv(*comma), 1).size(), drawn.size());
}

TEST(Ocr, FailingRunIsAnError) {
  std::vector<Drawn> drawn;
  const QImage img = render(drawn);
  Config cfg(json{{"ocr_lang", "xx_no_such_language"}});
  EXPECT_THROW(ocr_lines(img, cfg, 1.0), std::runtime_error);
}

TEST(OcrCommand, PrintsTheLinesOfAnImage) {
  std::vector<Drawn> drawn;
  const QImage img = render(drawn);
  test::TempDir home;
  ASSERT_TRUE(img.save(QString::fromStdString(home.file("page.png")), "PNG"));
  const std::map<std::string, std::string> env = {{"ORVIK_SOLVER_HOME", home.path()}};

  struct Case {
    std::vector<std::string> extra;
    double ratio;
  };
  for (const auto& c : {Case{{}, 1.0}, Case{{"--ratio", "2"}, 2.0}}) {
    std::vector<std::string> argv = {test::app_binary(), "ocr", "--image", home.file("page.png")};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    Config cfg;
    const json want = lines_to_json(ocr_lines(img, cfg, c.ratio));
    ASSERT_FALSE(want.empty());
    // The same lines in our users' locale, where the C library reads "96.5" only up to the point.
    for (const char* lang : {"C.UTF-8", "ru_RU.UTF-8"}) {
      auto with_lang = env;
      with_lang["LANG"] = lang;
      with_lang["LC_ALL"] = "";
      const auto r = test::run_process(argv, with_lang, 120);
      ASSERT_EQ(r.status, 0) << lang << ": " << r.out << r.err;
      EXPECT_EQ(json::parse(r.out), want) << lang;
    }
  }

  const auto bad = test::run_process({test::app_binary(), "ocr", "--image", home.file("missing.png")}, env, 60);
  EXPECT_EQ(bad.status, 1);
  const json e = json::parse(bad.out);
  EXPECT_EQ(e["error"].get<std::string>().rfind("❌ ", 0), 0u) << bad.out;

  // No usable engine: the status text a solve would show.
  test::write_file(home.file("config.json"), R"({"ocr_engine": "apple"})");
  const auto none = test::run_process({test::app_binary(), "ocr", "--image", home.file("page.png")}, env, 60);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(json::parse(none.out)["error"],
            "❌ Не найдено распознавание текста (Tesseract). Установите его (см. инструкцию) или включите режим vision.");
}

// The command enlarges and splits the page while the engines load: a page read in two parts gives
// the lines of a reading that enlarges and splits it itself, in the program and in the command.
TEST(OcrCommand, APagePreparedAheadGivesTheSameLines) {
  test::offscreen_gui();
  const QImage img = test::exam_screen();
  const Config cfg;
  const ScreenLines want = ocr_lines(img, cfg, 1.0);
  const SecondLookStats own = last_second_look();
  const int split = own.split;
  ASSERT_GT(split, 0) << "the page must be read in two parts, or this proves little";
  // The stages of a reading in parts are each timed; the split was looked for here.
  EXPECT_GT(own.split_seconds, 0);
  EXPECT_GT(own.times.analysis, 0);
  EXPECT_GT(own.times.words, 0);
  EXPECT_GT(own.times.lower_analysis, 0);
  EXPECT_GT(own.times.lower_words, 0);

  const PreparedPage ready = prepare_page(img, cfg, 1.0);
  EXPECT_EQ(ready.split.row, split);
  EXPECT_EQ(ocr_lines(img, cfg, 1.0, &ready), want);
  EXPECT_EQ(last_second_look().split, split);
  EXPECT_EQ(last_second_look().split_seconds, 0);
  // Prepared for another ratio (another scale): not taken.
  const PreparedPage other = prepare_page(img, cfg, 2.0);
  ASSERT_NE(other.scale, ready.scale);
  EXPECT_EQ(ocr_lines(img, cfg, 1.0, &other), want);

  test::TempDir home;
  ASSERT_TRUE(img.save(QString::fromStdString(home.file("page.png")), "PNG"));
  const auto r = test::run_process({test::app_binary(), "ocr", "--image", home.file("page.png")},
                                   {{"ORVIK_SOLVER_HOME", home.path()}}, 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out), lines_to_json(want));
}

}  // namespace
}  // namespace orvik
