// Recognition with the real Tesseract on small rendered screens: lines, boxes and reading order;
// the table we read equals the plain command's; the ocr subcommand prints the same lines.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include "app/paths.h"
#include "screen/tesseract.h"
#include "screen/text_ratio.h"
#include "screen/run_program.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvik {
namespace {

struct Drawn {
  std::string text;
  QRect rect;  // where the ink is, in image pixels
};

void ensure_gui() {
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_ocr";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

// A small page: a Russian question, an English line and a Russian answer, one under another.
QImage render(std::vector<Drawn>& drawn) {
  ensure_gui();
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

}  // namespace
}  // namespace orvik
