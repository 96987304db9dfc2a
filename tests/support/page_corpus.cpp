/*
 * Produces test screens in two ways: pages rendered by Chromium, and screens painted directly with
 * Qt. The page files become frames of one sheet; Chromium takes a screenshot of it and prints the
 * DOM, from which the measured truth is cut, and both results are cached under a hash of the
 * input. The screenshot is then sliced into strips of equal height, matched to the measurements by
 * index, so frame order and frame size must agree from the sheet to the slicing.
 */
#include "support/page_corpus.h"

#include <QCryptographicHash>
#include <QString>
#include <QDir>
#include <QFont>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "app/config.h"  // json
#include "support/process.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

namespace orvik::test {
namespace {

// Each page is shown in a frame of this size (CSS pixels), one under another in one sheet.
constexpr int kPageW = 1024, kPageH = 640;

// The pages shown again at 125 % (a browser zoom, as on a laptop's screen).
const char* const kZoomed[] = {"radio_short.html", "grid2.html", "prefixes.html"};

// Escapes a page for a double-quoted srcdoc attribute in a single pass. The ampersand is escaped
// too, so an entity in the page, such as &lt;, travels as &amp;lt; and reaches the frame
// unchanged.
std::string html_attr(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

struct Sheet {
  std::vector<std::string> names;
  double zoom;
};

// Sorted because a directory iterator gives no fixed order, and the order of the names decides the
// sheet's text and with it the cache key.
std::vector<std::string> page_files() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVIK_TEST_DATA) + "/pages"))
    if (e.path().extension() == ".html") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The sheet: every page in a frame of its own, and the script that measures their options.
std::string sheet_html(const Sheet& sheet) {
  const std::string dir = std::string(ORVIK_TEST_DATA) + "/pages/";
  std::string s = "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{margin:0}iframe{display:block;border:0;width:" +
                  std::to_string(kPageW) + "px;height:" + std::to_string(kPageH) + "px}</style></head><body>";
  for (const auto& n : sheet.names) {
    std::string page = read_file(dir + n);
    // The browser's zoom: the page laid out at larger sizes in the same window.
    const auto head = page.find("<head>");
    // The rule goes right behind the opening tag (6 is the length of "<head>"), so the page's own
    // styles come after it. A page without that exact tag stays unzoomed.
    if (sheet.zoom != 1.0 && head != std::string::npos)
      page.insert(head + 6, "<style>html { zoom: " + QString::number(sheet.zoom).toStdString() + "; }</style>");
    s += "<iframe data-name=\"" + n + "\" srcdoc=\"" + html_attr(page) + "\"></iframe>";
  }
  // The script comes after the frames, so they are already in the document when it runs.
  s += "<script>" + read_file(dir + "collect_truth.js") + "</script></body></html>";
  return s;
}

// Takes the four edges left, top, right, bottom, not a width and height: [10, 20, 110, 40] at zoom
// 1 becomes a box 100 wide and 20 high. Anything but an array of four, such as null for an option
// without a control, gives an empty rectangle.
QRectF rect_of(const json& a, double zoom) {
  if (!a.is_array() || a.size() != 4) return {};
  const double l = a[0].get<double>(), t = a[1].get<double>(), r = a[2].get<double>(), b = a[3].get<double>();
  return QRectF(QPointF(l * zoom, t * zoom), QPointF(r * zoom, b * zoom));
}

// Renders a sheet (or takes it from the cache) and cuts it into its pages.
void render(const Sheet& sheet, std::vector<CorpusPage>& out) {
  const std::string html = sheet_html(sheet);
  // How Chromium is asked.
  const std::vector<std::string> how = {
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--hide-scrollbars",
      "--window-size=" + std::to_string(kPageW) + "," + std::to_string(kPageH * static_cast<int>(sheet.names.size()))};
  // The key covers the full sheet (page contents, script, zoom) and the Chromium options, so a
  // change to any of them leads to new file names and a new rendering.
  std::string recipe = html;
  for (const auto& a : how) recipe += "\n" + a;
  const std::string key =
      QCryptographicHash::hash(QByteArray::fromStdString(recipe), QCryptographicHash::Md5).toHex().toStdString();
  const std::string cache = ORVIK_TEST_CACHE;
  std::filesystem::create_directories(cache);
  const std::string png = cache + "/pages-" + key + ".png", truth = cache + "/pages-" + key + ".json";
  if (!std::filesystem::exists(png) || !std::filesystem::exists(truth)) {
    TempDir tmp;
    write_file(tmp.file("sheet.html"), html);
    std::vector<std::string> argv = {"chromium"};
    argv.insert(argv.end(), how.begin(), how.end());
    // These arguments hold temporary paths that differ from run to run, so they stay out of the
    // key; with them the cache would never hit.
    for (const std::string& a : {"--user-data-dir=" + tmp.file("profile"), "--screenshot=" + tmp.file("sheet.png"),
                                 std::string("--dump-dom"), "file://" + tmp.file("sheet.html")})
      argv.push_back(a);
    const auto r = run_process(argv, {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}, 180);
    // The measurements come back through the dumped DOM on standard output, in a script element
    // with exactly this opening tag. Without it the run counts as failed, even at exit status 0.
    const std::string open = "<script type=\"application/json\" id=\"truth\">";
    const auto at = r.out.find(open);
    if (r.status != 0 || at == std::string::npos || !std::filesystem::exists(tmp.file("sheet.png")))
      throw std::runtime_error("chromium did not render the test pages: " + r.err.substr(0, 2000));
    const auto end = r.out.find("</script>", at);
    // Both files appear whole or not at all: a test run beside this one may read them.
    write_file(tmp.file("truth.json"), r.out.substr(at + open.size(), end - at - open.size()));
    // Copied into the cache folder first, since a rename replaces a name in one step only within a
    // file system, and the temporary folder may be on another.
    std::filesystem::copy_file(tmp.file("sheet.png"), png + ".part", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(tmp.file("truth.json"), truth + ".part", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(truth + ".part", truth);
    std::filesystem::rename(png + ".part", png);
  }
  const QImage whole = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB888);
  const json pages = json::parse(read_file(truth));
  const int w = kPageW, h = kPageH;
  for (size_t i = 0; i < pages.size(); ++i) {
    CorpusPage p;
    p.name = pages[i]["name"].get<std::string>() + (sheet.zoom != 1.0 ? "@125" : "");
    p.zoom = sheet.zoom;
    // Strip i starts at row i * 640, so the third page begins at row 1280. This relies on the
    // truth listing the pages in frame order.
    p.image = whole.copy(0, static_cast<int>(i) * h, w, h);
    for (const auto& o : pages[i]["options"]) {
      PageOption opt;
      opt.text = o["text"].get<std::string>();
      // Boxes are taken as measured, with factor 1.0 for the zoomed sheet too.
      for (const auto& l : o["lines"]) opt.lines.push_back({l["text"].get<std::string>(), rect_of(l["box"], 1.0)});
      opt.control = rect_of(o["control"], 1.0);
      p.options.push_back(std::move(opt));
    }
    out.push_back(std::move(p));
  }
}

}  // namespace

// The first call may run Chromium twice, once per sheet; later calls return the same vector, which
// lives until the process ends. If rendering throws, the static stays unset and the next call
// tries again.
const std::vector<CorpusPage>& page_corpus() {
  static const std::vector<CorpusPage> pages = [] {
    std::vector<CorpusPage> out;
    render({page_files(), 1.0}, out);
    render({std::vector<std::string>(std::begin(kZoomed), std::end(kZoomed)), 1.25}, out);
    return out;
  }();
  return pages;
}

QImage column_beside_screen() {
  QImage img(1920, 1080, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f("DejaVu Sans");
  f.setPixelSize(16);
  p.setFont(f);
  p.setPen(Qt::black);
  const Quiz quiz;
  int y = 40;
  // The y given to drawText is the baseline. A block with n options moves y down by 54 + 26 * n
  // pixels: 30 for the question, 26 per option and a gap of 24.
  for (int block = 0; block < 6; ++block) {
    p.drawText(60, y, QString("Вопрос %1. ").arg(block + 1) + QString::fromStdString(quiz.question));
    y += 30;
    for (const auto& o : quiz.options) {
      p.drawText(90, y, QString::fromStdString(o));
      y += 26;
    }
    y += 24;
  }
  p.drawText(1000, 60, "Меню курса: Лекции · Семинары · Тесты · Оценки");
  p.drawText(1000, 100, "Time left: 12:34   Attempt 1 of 3");
  return img;
}

QImage exam_screen() {
  QImage img(1920, 1080, QImage::Format_RGB888);
  img.fill(QColor(246, 247, 249));
  QPainter p(&img);
  p.fillRect(0, 0, 1920, 72, QColor(40, 44, 52));
  QFont f("DejaVu Sans");
  f.setPixelSize(15);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(24, 44, "Файл   Правка   Вид   Журнал   Закладки   Инструменты   Справка");
  p.fillRect(360, 110, 1200, 900, Qt::white);
  p.setPen(QColor(30, 30, 30));
  // The painter holds its own copy of the font, so a change to f takes effect only after another
  // setFont.
  f.setPixelSize(22);
  f.setBold(true);
  p.setFont(f);
  p.drawText(400, 170, "Тест по дисциплине «Менеджмент», вопрос 7 из 20");
  f.setBold(false);
  f.setPixelSize(16);
  p.setFont(f);
  const char* body[] = {
      "Какая из перечисленных функций управления связана с установлением целей организации",
      "и определением путей их достижения в заданный период времени?",
  };
  int y = 230;
  for (const char* s : body) p.drawText(400, y, QString::fromUtf8(s)), y += 28;
  y += 20;
  const char* options[] = {"Планирование", "Организация", "Мотивация персонала", "Контроль исполнения",
                           "Координация деятельности подразделений"};
  for (const char* s : options) {
    // The circle spans x 404 to 418 and reaches from 13 pixels above the baseline to 1 below it,
    // level with its option's text, which starts 12 pixels further right.
    p.drawEllipse(404, y - 13, 14, 14);
    p.drawText(430, y, QString::fromUtf8(s));
    y += 40;
  }
  y += 30;
  const char* more[] = {
      "Management is the process of planning, organizing, leading and controlling resources.",
      "Управление — это процесс планирования, организации, мотивации и контроля.",
      "The answer must be submitted before the timer runs out; unanswered questions score zero.",
      "Ответ засчитывается только после нажатия кнопки «Следующий вопрос».",
      "Осталось времени: 12 мин 31 сек          Попыток: 1 из 2",
  };
  for (const char* s : more) p.drawText(400, y, QString::fromUtf8(s)), y += 30;
  f.setPixelSize(13);
  p.setFont(f);
  p.setPen(QColor(90, 90, 90));
  // Eight rows with baselines from 140 to 392, right of the white page, which ends at x 1560. The
  // first six are marked answered, the last two not.
  for (int k = 0; k < 8; ++k)
    p.drawText(1600, 140 + 36 * k, QString("Вопрос %1 — %2").arg(k + 1).arg(k < 6 ? "отвечен" : "не отвечен"));
  p.end();
  return img;
}

}  // namespace orvik::test
