// Recognition on test pages rendered by the browser: every option of every page comes back as a
// line of its own, with its own text, a box that covers it and a centre (where a click lands) on
// the option. Prints the share of option rows found by the first reading alone, by the whole
// recognition, and (with ORVIK_CORPUS_PLAIN=1) by the plain `tesseract` command. And the same
// pages read by two engines at once, one part each, give the lines of one engine.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/utf8.h"
#include "screen/page_split.h"
#include "screen/resample.h"
#include "screen/tesseract.h"
#include "screen/text_ratio.h"
#include "screen/tsv_lines.h"
#include "support/offscreen.h"
#include "support/page_corpus.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

// Browser boxes span the advance of the letters; ink may stop a pixel or two short.
constexpr double kSlack = 3.0;

std::string first_word(const std::string& s) {
  const std::string t = utf8::lower(s);
  const auto end = t.find(' ');
  return end == std::string::npos ? t : t.substr(0, end);
}

// The text of the row, with nothing in front of it: a control read as a letter («О Десять») and
// left in the text starts the line with a word the row does not have.
bool same_text(const std::string& truth, const std::string& read) {
  return text_ratio(utf8::lower(truth), utf8::lower(read)) >= 0.8 &&
         text_ratio(first_word(truth), first_word(read)) >= 0.5;
}

// Whether `line` is the recognised line of this row of `opt`: its text, covering the row (and the
// option's control, in its first row), holding no row of another option, with its click point on
// the row's own words.
std::string judge(const ScreenLine& line, const test::PageOption& opt, const test::TruthLine& row,
                  const std::vector<test::PageOption>& all) {
  const QRectF& t = row.box;
  const Box& b = line.box;
  if (!same_text(row.text, line.text)) return "text «" + line.text + "»";
  if (b.x1 > t.left() + kSlack || b.x2 < t.right() - kSlack || b.y1 > t.center().y() || b.y2 < t.center().y())
    return "box does not cover the row";
  const bool first_row = &row == &opt.lines.front();
  if (first_row && !opt.control.isEmpty() && b.x1 > opt.control.center().x()) return "box does not cover the control";
  for (const auto& other : all) {
    if (&other == &opt) continue;
    for (const auto& r : other.lines) {
      const QPointF c = r.box.center();
      if (c.x() >= b.x1 && c.x() <= b.x2 && c.y() >= b.y1 && c.y() <= b.y2) return "box holds «" + r.text + "» too";
    }
  }
  const Box& k = click_box(line);
  const double cx = (k.x1 + k.x2) / 2, cy = (k.y1 + k.y2) / 2;
  if (cx < t.left() - kSlack || cx > t.right() + kSlack || cy < t.top() - kSlack || cy > t.bottom() + kSlack)
    return "click point off the option's words";
  return "";
}

// The rows of `page` found among `lines` (each row by some line that judge accepts), with a note
// for each row that is not.
size_t found_rows(const ScreenLines& lines, const test::CorpusPage& page, std::vector<std::string>* misses) {
  size_t found = 0;
  for (const auto& opt : page.options)
    for (const auto& row : opt.lines) {
      std::string why = "no line";
      for (const auto& l : lines) {
        const std::string w = judge(l, opt, row, page.options);
        if (w.empty()) {
          why.clear();
          break;
        }
        if (same_text(row.text, l.text)) why = w;
      }
      if (why.empty()) ++found;
      else if (misses) misses->push_back("«" + row.text + "»: " + why);
    }
  return found;
}

TEST(RecognitionCorpus, EveryOptionIsALineOfItsOwnUnderItsClickPoint) {
  test::offscreen_gui();
  const auto& pages = test::page_corpus();
  ASSERT_GE(pages.size(), 7u);
  const bool plain = std::getenv("ORVIK_CORPUS_PLAIN") != nullptr;
  size_t rows = 0, before = 0, after = 0, by_program = 0;
  const test::CorpusPage* read_again = nullptr;  // a page where text was read a second time
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    ASSERT_FALSE(page.options.empty());
    const Config cfg;
    const ScreenLines lines = ocr_lines(page.image, cfg, 1.0);
    const auto stats = last_second_look();
    if (stats.places && !read_again) read_again = &page;
    std::vector<std::string> misses;
    size_t n = 0;
    for (const auto& o : page.options) n += o.lines.size();
    const size_t got = found_rows(lines, page, &misses);
    const size_t first = found_rows(stats.first_lines, page, nullptr);
    rows += n;
    after += got;
    before += first;
    std::string line = page.name + ": first reading " + std::to_string(first) + "/" + std::to_string(n) + ", recognition " +
                       std::to_string(got) + "/" + std::to_string(n) + ", places read again " + std::to_string(stats.places);
    if (plain) {
      test::TempDir dir;
      QImage file = page.image;
      file.setDotsPerMeterX(0);
      file.setDotsPerMeterY(0);
      ASSERT_TRUE(file.save(QString::fromStdString(dir.file("page.png")), "PNG"));
      const auto r = test::run_process({"tesseract", dir.file("page.png"), "stdout", "-l", "rus+eng", "tsv"}, {}, 300);
      ASSERT_EQ(r.status, 0) << r.err;
      const size_t prog = found_rows(lines_from_words(parse_tsv(r.out), 1), page, nullptr);
      by_program += prog;
      line += ", tesseract command " + std::to_string(prog) + "/" + std::to_string(n);
    }
    std::printf("%s\n", line.c_str());
    for (const auto& m : misses) ADD_FAILURE() << m;
    if (::testing::Test::HasFailure())
      for (const auto& l : lines)
        std::printf("  [%d] %s (%.0f %.0f %.0f %.0f) click (%.0f %.0f)\n", l.id, l.text.c_str(), l.box.x1, l.box.y1, l.box.x2,
                    l.box.y2, (click_box(l).x1 + click_box(l).x2) / 2, (click_box(l).y1 + click_box(l).y2) / 2);
  }
  std::printf("option rows found: first reading %zu/%zu, recognition %zu/%zu", before, rows, after, rows);
  if (plain) std::printf(", tesseract command %zu/%zu", by_program, rows);
  std::printf("\n");

  // The pages hold text that the first reading loses; reading it again leaves the warm engine as it
  // was: the next first reading is still the table of the tesseract program.
  ASSERT_NE(read_again, nullptr);
  const Config cfg;
  (void)ocr_lines(read_again->image, cfg, 1.0);
  ASSERT_GT(last_second_look().places, 0u);
  const QImage big = resize_lanczos(read_again->image, read_again->image.width() * 2, read_again->image.height() * 2);
  const auto inside = library_tsv(big, "rus+eng");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, tesseract_tsv(big, "rus+eng"));
}

// Whether two recognitions gave the same lines; prints those that differ.
bool same_lines(const ScreenLines& got, const ScreenLines& want) {
  if (got == want) return true;
  auto show = [](const ScreenLines& ls, size_t i) {
    if (i >= ls.size()) return std::string("-");
    const auto& l = ls[i];
    char box[96];
    std::snprintf(box, sizeof box, " (%.1f %.1f %.1f %.1f)", l.box.x1, l.box.y1, l.box.x2, l.box.y2);
    return "«" + l.text + "»" + box;
  };
  for (size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    if (i >= got.size() || i >= want.size() || !(got[i] == want[i]))
      std::printf("  [%zu] one engine %s / two %s\n", i, show(want, i).c_str(), show(got, i).c_str());
  return false;
}

// A test page in English with round option buttons: the lower engine starts with the first of
// the languages (Russian), the upper engine reaches the split having read English.
QImage english_screen() {
  QImage img(1280, 800, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(18);
  p.setFont(f);
  p.setPen(QColor(30, 30, 30));
  int y = 60;
  for (const char* s : {"Question 3 of 10", "Which of the following is a function of management?"}) {
    p.drawText(60, y, s);
    y += 34;
  }
  y += 30;
  for (const char* s : {"Planning the work of the team", "Organizing resources and people", "Leading and motivating",
                        "Controlling the results"}) {
    p.drawEllipse(64, y - 14, 16, 16);
    p.drawText(96, y, s);
    y += 44;
  }
  y += 200;
  for (const char* s : {"O Only one answer can be chosen.", "a) The answer is saved when you press Next.",
                        "Time left: 12 min 31 sec"}) {
    p.drawText(60, y, s);
    y += 34;
  }
  for (const char* s : {"Oval", "Ordinary", "Once"}) {
    p.drawEllipse(64, y - 14, 16, 16);
    p.drawText(96, y, s);
    y += 44;
  }
  return img;
}

// Two engines reading a page in two parts give the lines one engine gives reading it whole: the
// first reading's lines and the final ones, text and box, on every page of the corpus and on the
// benchmark's screen. Pages whose lower part the lower engine would analyse otherwise than the
// whole page (a column layout, a baseline fitted over the whole page, a block across the split)
// are read whole; the benchmark's screen and at least a quarter of the pages must be read in two
// parts, or the comparison would prove little.
// The benchmark's screen with a second question low in its panel whose options are a digit and a
// short word beside radio buttons: the page analysis drops such words, so the lower part of a page
// read in two parts has places to read again.
QImage exam_screen_with_short_options() {
  QImage img = test::exam_screen();
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(11);
  p.setFont(f);
  p.setPen(QColor(120, 120, 120));
  p.setRenderHint(QPainter::Antialiasing);
  int y = 760;
  p.drawText(400, y, "Сколько уровней в пирамиде потребностей Маслоу?");
  for (const char* s : {"3", "Да", "7", "Пять"}) {
    y += 18;
    p.drawEllipse(402, y - 10, 10, 10);
    p.drawText(418, y, s);
  }
  return img;
}

// A line of small letters in a big font right below a narrow blank band: its words' images reach
// up to the row's ascender line, above the band's middle, so a part that starts there would cut
// them.
QImage small_letters_below_a_band() {
  QImage img(1280, 800, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(30, 30, 30));
  QFont f("DejaVu Sans");
  f.setPixelSize(18);
  p.setFont(f);
  int y = 60;
  for (const char* s : {"Вопрос 4 из 12. Тест по менеджменту", "Какая функция управления связана с целями?",
                        "Планирование работы отдела и контроль сроков", "Организация ресурсов и людей в компании",
                        "Мотивация персонала и лидерство руководителя", "Координация деятельности подразделений"}) {
    p.drawText(60, y, s);
    y += 28;
  }
  // The band: the next line's small letters start about 20 pixels below the last line's descenders.
  QFont big("DejaVu Sans");
  big.setPixelSize(44);
  p.setFont(big);
  y += 20;
  for (const char* s : {"ваше мнение осмысленно", "ошибка синего цвета", "ответ сохранен"}) {
    p.drawText(60, y, s);
    y += 60;
  }
  return img;
}

TEST(RecognitionCorpus, ReadingInTwoPartsGivesTheLinesOfOneEngine) {
  test::offscreen_gui();
  struct Page {
    std::string name;
    QImage image;
    bool whole = false;  // it has a split row, but a part cut there would cut words' images
  };
  std::vector<Page> pages = {{"exam screen 1920x1080", test::exam_screen()},
                             {"exam screen with short options low", exam_screen_with_short_options()},
                             {"a column beside, read last", test::column_beside_screen()},
                             {"english screen", english_screen()},
                             {"small letters below a band", small_letters_below_a_band(), true}};
  for (const auto& p : test::page_corpus()) pages.push_back({p.name, p.image});
  const Config cfg;
  size_t split_pages = 0;
  struct Restore {
    ~Restore() { set_reading_in_parts(true); }
  } restore;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    const QImage big = resize_lanczos(page.image, page.image.width() * 2, page.image.height() * 2);
    const int split = page_split(big).row;
    set_reading_in_parts(false);
    const ScreenLines whole = ocr_lines(page.image, cfg, 1.0);
    const SecondLookStats whole_stats = last_second_look();
    set_reading_in_parts(true);
    const ScreenLines parts = ocr_lines(page.image, cfg, 1.0);
    const SecondLookStats parts_stats = last_second_look();
    std::printf("%s: split row %d of %d, %s, %zu lines, %zu places read again\n", page.name.c_str(), split, big.height(),
                parts_stats.split ? "read in two parts" : "read whole", whole.size(), whole_stats.places);
    EXPECT_EQ(whole_stats.split, 0);
    if (page.whole) {
      EXPECT_GT(split, 0);
      EXPECT_EQ(parts_stats.split, 0) << "read in parts, though its words' images cross the split row";
    }
    if (parts_stats.split) {
      EXPECT_EQ(parts_stats.split, split);
      ++split_pages;
    } else if (&page == &pages[0] || &page == &pages[2]) {
      ADD_FAILURE() << "read whole";
    }
    EXPECT_EQ(parts_stats.places, whole_stats.places);
    EXPECT_TRUE(same_lines(parts_stats.first_lines, whole_stats.first_lines)) << "first reading";
    EXPECT_TRUE(same_lines(parts, whole)) << "recognition";
  }
  EXPECT_GE(split_pages * 4, pages.size());
}

}  // namespace
}  // namespace orvik
