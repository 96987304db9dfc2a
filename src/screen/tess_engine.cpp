#include "screen/tess_engine.h"

#include <dlfcn.h>
#include <locale.h>
#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/pageiterator.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <tuple>
#include <utility>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/clock.h"
#include "screen/image_memory.h"
#include "screen/tsv_lines.h"

namespace orvik {

namespace {

// The program's default page segmentation: automatic, without orientation detection.
void match_the_program(tesseract::TessBaseAPI& api) { api.SetPageSegMode(tesseract::PSM_AUTO); }

// The program prints no debug output (it writes its table with its own header line). Where that
// output goes is one of the few parameters Tesseract keeps for the whole process, read by engines
// as they load and recognise: it is set once, before the first engine loads.
void quiet_tesseract() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

// Tesseract's OpenMP teams (four threads per LSTM layer) mostly wait on each other on a small
// machine: one thread is three to four times faster on two cores, with the same table. The OpenMP
// runtime is the one the library was built with (libgomp in Debian), so its call is looked up
// there rather than compiled against: parallel regions started from this thread get one thread.
void one_openmp_thread() {
  using SetLevels = void (*)(int);
  static const auto set_levels = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_levels) set_levels(0);
}

// Tesseract reads its parameters and writes its table with the C library's number functions. In
// our users' locale ("0,5") those read "0.5" as 0 and write a decimal comma, and recognition finds
// nothing; whatever the process locale, the engine runs in the "C" locale on the calling thread.
class CLocale {
 public:
  CLocale() : old_(::uselocale(c_locale())) {}
  ~CLocale() { ::uselocale(old_); }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  static locale_t c_locale() {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
  }
  locale_t old_;
};

// Seconds since `t0`, a time of the monotonic clock, for the stage times of a reading.
double seconds_since(double t0) { return steady_clock().now() - t0; }

// Engines are ended one at a time: ending one gives back language data that engines share.
std::mutex& lifetime_mu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

TessEngine::TessEngine(const std::string& datapath, const std::string& lang)
    : datapath_(datapath), lang_(lang), api_(std::make_unique<tesseract::TessBaseAPI>()) {
  use_image_memory_in_leptonica();
  quiet_tesseract();
  const CLocale c_numbers;
  // The "tsv" configuration the program is run with.
  char tsv_config[] = "tsv";
  char* configs[] = {tsv_config};
  if (api_->Init(datapath.empty() ? nullptr : datapath.c_str(), lang.c_str(), tesseract::OEM_DEFAULT, configs, 1,
                 nullptr, nullptr, false) != 0)
    throw std::runtime_error("Tesseract не загрузил языки «" + lang + "»" +
                             (datapath.empty() ? std::string() : " из " + datapath));
  match_the_program(*api_);
}

TessEngine::~TessEngine() {
  const std::lock_guard one_at_a_time(lifetime_mu());
  const CLocale c_numbers;
  if (api_) api_->End();
}

std::string TessEngine::tsv(const QImage& img, int resolution) { return read(img, resolution, nullptr).page; }

namespace {

const std::string kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

QImage rgb888(const QImage& img) {
  return img.format() == QImage::Format_RGB888 ? img : img.convertToFormat(QImage::Format_RGB888);
}

// Whatever happens, the next image starts from the program's settings and no image.
struct Restore {
  tesseract::TessBaseAPI& api;
  ~Restore() {
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.Clear();
  }
};

}  // namespace

std::string TessEngine::page_table(const QImage& img, int resolution) {
  load_colour(img, resolution);
  if (api_->Recognize(nullptr) != 0) throw std::runtime_error("Tesseract не распознал изображение");
  std::unique_ptr<char[]> text(api_->GetTSVText(0));
  return kHeader + (text ? text.get() : "");
}

TessEngine::Reading TessEngine::read(const QImage& img_in, int resolution, const SecondLook& second_look) {
  const QImage img = rgb888(img_in);
  Reading out;
  if (img.isNull()) {
    out.page = kHeader;
    return out;
  }
  const CLocale c_numbers;
  one_openmp_thread();
  const Restore restore{*api_};
  const double t0 = steady_clock().now();
  out.page = page_table(img, resolution);
  out.times.words = seconds_since(t0);
  return read_again(img, resolution, std::move(out), second_look, false);
}

namespace {

// Rows [top, bottom) of an RGB888 image as Leptonica's 32-bit colour, the layout Tesseract makes of
// the bytes it is given.
Pix* colour_pix(const QImage& img, int top, int bottom) {
  const int w = img.width(), h = bottom - top;
  Pix* colour = pixCreateNoInit(w, h, 32);
  if (!colour) throw std::runtime_error("Tesseract: нет памяти для изображения");
  const int wpl = pixGetWpl(colour);
  for (int y = 0; y < h; ++y) {
    const uchar* p = img.constScanLine(top + y);
    l_uint32* line = pixGetData(colour) + static_cast<size_t>(y) * static_cast<size_t>(wpl);
    for (int x = 0; x < w; ++x, p += 3)
      line[x] = (l_uint32(p[0]) << 24) | (l_uint32(p[1]) << 16) | (l_uint32(p[2]) << 8);
  }
  return colour;
}

}  // namespace

void TessEngine::load_part(const QImage& img, const QImage& binary, int top, int bottom, int resolution,
                           const QRect& keep) {
  const int w = img.width(), h = bottom - top;
  // The page analysis reads the binary image as given: Leptonica's 1 bit per pixel, 1 = ink, the
  // leftmost pixel in the highest bit of a 32-bit word; Format_Mono has 1 = paper, byte by byte.
  Pix* bin = pixCreate(w, h, 1);
  if (!bin) throw std::runtime_error("Tesseract: нет памяти для изображения");
  const int wpl = pixGetWpl(bin);
  const l_uint32 tail = (w % 32) ? ~((1u << (32 - w % 32)) - 1u) : ~0u;
  // Ink outside `keep` is left out, when it is given.
  std::vector<l_uint32> columns(static_cast<size_t>(wpl), ~l_uint32{0});
  if (!keep.isNull()) {
    std::fill(columns.begin(), columns.end(), 0);
    for (int x = std::max(keep.left(), 0); x <= std::min(keep.right(), w - 1); ++x)
      columns[static_cast<size_t>(x / 32)] |= 0x80000000u >> (x % 32);
  }
  for (int y = 0; y < h; ++y) {
    const uchar* src = binary.constScanLine(top + y);
    l_uint32* line = pixGetData(bin) + static_cast<size_t>(y) * static_cast<size_t>(wpl);
    const bool kept_row = keep.isNull() || (top + y >= keep.top() && top + y <= keep.bottom());
    for (int i = 0; i < wpl; ++i) {
      const uchar* b = src + 4 * i;
      const l_uint32 ink = ~((l_uint32(b[0]) << 24) | (l_uint32(b[1]) << 16) | (l_uint32(b[2]) << 8) | l_uint32(b[3]));
      line[i] = kept_row ? ink & columns[static_cast<size_t>(i)] : 0;
    }
    line[wpl - 1] &= tail;
  }
  api_->SetImage(bin);
  pixDestroy(&bin);
  // The words are recognised from the colour pixels, as on the whole page (the engine's original
  // image, which it owns from here).
  api_->SetInputImage(colour_pix(img, top, bottom));
  api_->SetSourceResolution(resolution);
}

void TessEngine::load_colour(const QImage& img, int resolution) {
  Pix* colour = colour_pix(img, 0, img.height());
  api_->SetImage(colour);
  pixDestroy(&colour);
  api_->SetSourceResolution(resolution);
}

namespace {

// What recognition takes from the page analysis for a text line: its box, baseline, row
// attributes, its block's box and type (the block's rows share their spacing and slant), and the
// boxes of its words (image pixels, top-down).
struct LineShape {
  std::array<int, 4> box{}, baseline{}, block{};
  std::array<float, 3> row{};  // height, descenders, ascenders
  int block_type = 0;
  std::vector<std::array<int, 4>> words;
  bool operator==(const LineShape&) const = default;
  bool operator<(const LineShape& o) const { return std::tie(box[1], box[0], box[3], box[2]) < std::tie(o.box[1], o.box[0], o.box[3], o.box[2]); }
};

struct PageShape {
  std::vector<LineShape> lines;  // in the engine's order
};

// The shape of an analysed page whose image starts at row `dy` of the page.
PageShape page_shape(tesseract::PageIterator* it, int dy) {
  PageShape out;
  if (!it) return out;
  it->Begin();
  do {
    std::array<int, 4> w{};
    if (it->Empty(tesseract::RIL_WORD) || !it->BoundingBox(tesseract::RIL_WORD, &w[0], &w[1], &w[2], &w[3])) continue;
    if (out.lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      LineShape line;
      it->BoundingBox(tesseract::RIL_TEXTLINE, &line.box[0], &line.box[1], &line.box[2], &line.box[3]);
      it->Baseline(tesseract::RIL_TEXTLINE, &line.baseline[0], &line.baseline[1], &line.baseline[2], &line.baseline[3]);
      it->RowAttributes(&line.row[0], &line.row[1], &line.row[2]);
      line.block_type = static_cast<int>(it->BlockType());
      it->BoundingBox(tesseract::RIL_BLOCK, &line.block[0], &line.block[1], &line.block[2], &line.block[3]);
      line.block[1] += dy;
      line.block[3] += dy;
      line.box[1] += dy;
      line.box[3] += dy;
      line.baseline[1] += dy;
      line.baseline[3] += dy;
      out.lines.push_back(std::move(line));
    }
    w[1] += dy;
    w[3] += dy;
    out.lines.back().words.push_back(w);
  } while (it->Next(tesseract::RIL_WORD));
  return out;
}

// The lines of `shape` below (or above) the split row, in reading-independent order.
std::vector<LineShape> lines_of(const PageShape& shape, int split, bool below) {
  std::vector<LineShape> out;
  for (const auto& l : shape.lines)
    if ((l.box[1] >= split) == below) out.push_back(l);
  std::sort(out.begin(), out.end());
  return out;
}

// The table without the rows from row `split` down (the header and the page row stay).
std::string rows_above(const std::string& table, int split) {
  std::string out;
  size_t start = 0;
  bool header = true;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string row = table.substr(start, end - start);
    bool keep = header || row.rfind("1\t", 0) == 0;
    if (!keep) {
      // The eighth column, "top".
      size_t p = 0;
      int column = 0;
      while (column < 7 && (p = row.find('\t', p)) != std::string::npos) {
        ++p;
        ++column;
      }
      keep = column == 7 && std::atoi(row.c_str() + p) < split;
    }
    if (keep) out += row + '\n';
    header = false;
    start = end + 1;
  }
  return out;
}

// Progress of the upper engine through the words of the whole page: at the first word below the
// split row it asks whether the lower engine's words can be taken (once), and stops if so.
struct UpperMonitor : tesseract::ETEXT_DESC {
  int page_height = 0, split = 0;
  std::function<bool()> take_lower;
  bool below = false, asked = false, stop = false;
};

bool note_word(tesseract::ETEXT_DESC* d, int, int, int top, int) {
  auto* m = static_cast<UpperMonitor*>(d);
  // Tesseract's boxes count rows from the bottom of the page.
  m->below = m->page_height - top >= m->split;
  return true;
}

bool stop_at_lower_part(void* data, int) {
  auto* m = static_cast<UpperMonitor*>(data);
  if (m->below && !m->asked) {
    m->asked = true;
    m->stop = m->take_lower();
  }
  return m->stop;
}

bool cancelled(void* flag, int) { return static_cast<std::atomic<bool>*>(flag)->load(); }

// Calls f(top, language) for the words of the engine's reading, in its order, while f returns true.
// A word the engine did not reach has no language ("").
template <class F>
void each_word(tesseract::TessBaseAPI& api, F f) {
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return;
  do {
    int l = 0, t = 0, r = 0, b = 0;
    if (it->Empty(tesseract::RIL_WORD) || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    const char* name = it->WordRecognitionLanguage();
    if (!f(t, std::string(name ? name : ""))) return;
  } while (it->Next(tesseract::RIL_WORD));
}

// The languages of the first and the last word of the engine's reading within [from, to) page
// rows; the image starts at page row `dy`.
std::pair<std::string, std::string> word_languages(tesseract::TessBaseAPI& api, int dy, int from, int to) {
  std::pair<std::string, std::string> out;
  bool any = false;
  each_word(api, [&](int top, std::string name) {
    if (top + dy < from || top + dy >= to) return true;
    if (!any) out.first = name;
    any = true;
    out.second = std::move(name);
    return true;
  });
  return out;
}

// The language of the last word the engine read before its first word below page row `split`;
// empty when there is none.
std::string language_before(tesseract::TessBaseAPI& api, int split) {
  std::string lang;
  each_word(api, [&](int top, std::string name) {
    if (top >= split) return false;
    if (!name.empty()) lang = std::move(name);
    return true;
  });
  return lang;
}

// Rows above and below the lines read last that come along with them (see read_in_parts).
constexpr int kTailMargin = 32;

// Tesseract reads a word from the colour pixels of its box, stretched to its row's ascender line
// and descender line at the word's middle and padded by 4 pixels (its kImagePadding), clipped to
// the image. An image of rows [top, bottom) of a page of `height` rows gives a word the pixels the
// whole page gives it only when that rectangle does not cross a row the image was cut at: a line
// of small letters right below a split reaches up to its row's ascender line, above its ink. Two
// rows more on each side allow for the rounding of Tesseract's own arithmetic.
bool crops_within(const std::vector<LineShape>& lines, int top, int bottom, int height) {
  constexpr float kPadding = 4 + 2;
  for (const auto& line : lines) {
    const auto& b = line.baseline;               // x1, y1, x2, y2, rows from the top of the page
    const float up = line.row[0] + line.row[1];  // x-height and ascenders: row height + descenders
    const float down = -line.row[1];             // descenders are below the baseline, negative
    for (const auto& w : line.words) {
      const float mid = static_cast<float>(w[0] + w[2]) / 2.0f;
      const float base = b[2] != b[0] ? static_cast<float>(b[1]) + static_cast<float>(b[3] - b[1]) *
                                                                     (mid - static_cast<float>(b[0])) /
                                                                     static_cast<float>(b[2] - b[0])
                                       : static_cast<float>(b[1]);
      if ((top > 0 && std::min(static_cast<float>(w[1]), base - up) - kPadding < static_cast<float>(top)) ||
          (bottom < height && std::max(static_cast<float>(w[3]), base + down) + kPadding > static_cast<float>(bottom)))
        return false;
    }
  }
  return true;
}

// How the whole page's reading order meets the split: every line above it first (in order), or
// the lines above, then all the lines below, then more lines above (a column beside the split,
// read after the one it cuts through: `tail` holds those last lines), or otherwise (mixed).
struct ReadingRuns {
  bool mixed = false;
  std::vector<LineShape> tail;
};
ReadingRuns reading_runs(const PageShape& whole, int split) {
  ReadingRuns out;
  int stage = 0;  // 0: lines above, 1: lines below, 2: lines above again
  for (const auto& line : whole.lines) {
    const bool below = line.box[1] >= split;
    if (stage == 0 && below) stage = 1;
    else if (stage == 1 && !below) stage = 2;
    else if (stage == 2 && below) {
      out.mixed = true;
      break;
    }
    if (stage == 2) out.tail.push_back(line);
  }
  return out;
}

}  // namespace

TessEngine::Reading TessEngine::read_in_parts(const QImage& img_in, int resolution, const PageSplit& split,
                                              const std::function<TessEngine*()>& lower_engine,
                                              const SecondLook& second_look) {
  const QImage img = rgb888(img_in);
  const int row = split.row, height = img.height();
  if (img.isNull() || row <= 0 || row >= height || split.binary.size() != img.size() ||
      split.binary.format() != QImage::Format_Mono)
    return read(img, resolution, second_look);
  // The lower part, on the worker: its page analysis first (for the comparison below), then its words.
  struct Lower {
    std::mutex mu;
    std::condition_variable cv;
    bool analysed = false, done = false, available = false;
    PageShape shape;
    std::string table, first_language, last_language;
    double wait = 0, analysis = 0, words = 0;  // seconds, as in ReadingTimes
    std::exception_ptr error;
    std::atomic<bool> cancel{false};
  } lower;
  auto read_lower = [&] {
    auto finish = [&](bool analysed_only) {
      std::lock_guard lk(lower.mu);
      lower.analysed = true;
      if (!analysed_only) lower.done = true;
      lower.cv.notify_all();
    };
    try {
      double t = steady_clock().now();
      TessEngine* engine = lower_engine ? lower_engine() : nullptr;
      const double wait = seconds_since(t);
      if (!engine || engine == this) return finish(false);
      const CLocale c_numbers;
      one_openmp_thread();
      const Restore restore{*engine->api_};
      t = steady_clock().now();
      engine->load_part(img, split.binary, row, height, resolution);
      {
        std::unique_ptr<tesseract::PageIterator> it(engine->api_->AnalyseLayout());
        PageShape shape = page_shape(it.get(), row);
        std::lock_guard lk(lower.mu);
        lower.shape = std::move(shape);
        lower.available = true;
        lower.wait = wait;
        lower.analysis = seconds_since(t);
      }
      finish(true);
      if (lower.cancel) return finish(false);
      tesseract::ETEXT_DESC monitor;
      monitor.cancel = cancelled;
      monitor.cancel_this = &lower.cancel;
      t = steady_clock().now();
      if (engine->api_->Recognize(&monitor) != 0) {
        if (!lower.cancel) throw std::runtime_error("Tesseract не распознал изображение");
        return finish(false);
      }
      std::unique_ptr<char[]> text(engine->api_->GetTSVText(0));
      std::string table = kHeader + (text ? text.get() : "");
      auto [first, last] = word_languages(*engine->api_, row, row, height);
      std::lock_guard lk(lower.mu);
      lower.words = seconds_since(t);
      lower.table = std::move(table);
      lower.first_language = std::move(first);
      lower.last_language = std::move(last);
    } catch (...) {
      std::lock_guard lk(lower.mu);
      lower.error = std::current_exception();
      lower.available = false;
    }
    finish(false);
  };
  std::thread worker;
  try {
    worker = std::thread(read_lower);
  } catch (const std::system_error&) {
    return read(img, resolution, second_look);  // no thread to be had: one engine reads it all
  }
  struct Join {
    std::thread& t;
    std::atomic<bool>& cancel;
    ~Join() {
      cancel = true;
      t.join();
    }
  } join{worker, lower.cancel};

  const CLocale c_numbers;
  one_openmp_thread();
  const Restore restore{*api_};
  Reading out;
  // The page's binary image is at hand: this engine analyses it rather than thresholding the page
  // again, and recognises the words from the colour pixels.
  double t = steady_clock().now();
  load_part(img, split.binary, 0, height, resolution);
  // The analysis of the whole page, as one engine makes it. The lower engine's words are taken
  // only when its own analysis of its part found the same lines and words, and when this engine
  // reaches all the upper part's words before any of the lower part's, or all but a column read
  // after the lower part (read on its own below).
  PageShape whole;
  {
    std::unique_ptr<tesseract::PageIterator> it(api_->AnalyseLayout());
    whole = page_shape(it.get(), 0);
  }
  out.times.analysis = seconds_since(t);
  const ReadingRuns runs = reading_runs(whole, row);
  // The lines this engine reads after the lower part's, when a column beside the split comes last:
  // read on their own afterwards, from the rows that hold them with the ink of a rectangle around
  // them and no other line, when its analysis finds those very lines.
  // Both parts' images must give each of their words the pixels the whole page gives it.
  QRect tail_rect;
  bool splittable = !runs.mixed && crops_within(lines_of(whole, row, true), row, height, height);
  for (const auto& line : runs.tail)
    tail_rect |= QRect(QPoint(line.block[0], line.block[1]), QPoint(line.block[2] - 1, line.block[3] - 1)) |
                 QRect(QPoint(line.box[0], line.box[1]), QPoint(line.box[2] - 1, line.box[3] - 1));
  // The rows around the lines read last come along without their ink: the words' images are cut
  // with a margin, which must not be clipped at the image's edge where the whole page has pixels.
  const int tail_top = std::max(tail_rect.top() - kTailMargin, 0);
  const int tail_bottom = std::min(tail_rect.bottom() + 1 + kTailMargin, height);
  if (!runs.tail.empty()) {
    for (const auto& line : whole.lines) {
      const QRect box(QPoint(line.box[0], line.box[1]), QPoint(line.box[2] - 1, line.box[3] - 1));
      if (box.intersects(tail_rect) && std::find(runs.tail.begin(), runs.tail.end(), line) == runs.tail.end())
        splittable = false;
    }
    if (!crops_within(runs.tail, tail_top, tail_bottom, height)) splittable = false;
  }
  // A page that cannot be read in parts (mixed reading order, or lines the lower engine has already
  // found otherwise) is known now: the lower engine stops rather than take a core from this one for
  // words that will not be used.
  {
    std::lock_guard lk(lower.mu);
    if (!splittable || (lower.analysed && !(lower.available && lines_of(whole, row, true) == lines_of(lower.shape, row, true))))
      lower.cancel = true;
  }
  // Decided when this engine reaches the lower part: the lower engine has analysed its part by then.
  auto take_lower = [&] {
    std::unique_lock lk(lower.mu);
    lower.cv.wait(lk, [&] { return lower.analysed; });
    const bool same = lower.available && splittable && lines_of(whole, row, true) == lines_of(lower.shape, row, true);
    if (!same) lower.cancel = true;
    return same;
  };
  UpperMonitor monitor;
  monitor.page_height = height;
  monitor.split = row;
  monitor.take_lower = take_lower;
  monitor.progress_callback2 = note_word;
  monitor.cancel = stop_at_lower_part;
  monitor.cancel_this = &monitor;
  t = steady_clock().now();
  const int rc = api_->Recognize(&monitor);
  out.times.words = seconds_since(t);
  const bool same = monitor.stop;
  if (rc != 0 && !same) throw std::runtime_error("Tesseract не распознал изображение");
  std::unique_ptr<char[]> text(api_->GetTSVText(0));
  out.page = kHeader + (text ? text.get() : "");
  if (same && rc != 0) {
    // The upper part read; the lower part's words come from the lower engine, which began as this
    // engine would at the split: with the first of its languages, or with the one that read the
    // last word above.
    const std::string first_language = lang_.substr(0, lang_.find('+'));
    const std::string last_above = language_before(*api_, row);
    const auto read_whole = [&] {
      lower.cancel = true;
      const double t_whole = steady_clock().now();
      out.page = page_table(img, resolution);
      out.times.words += seconds_since(t_whole);
      return read_again(img, resolution, std::move(out), second_look, false);
    };
    const std::string upper_page = rows_above(out.page, row);
    // The lines left over after the lower part's, read now, while the lower engine is still busy.
    std::string tail_page, tail_first;
    if (!runs.tail.empty()) {
      load_part(img, split.binary, tail_top, tail_bottom, resolution, tail_rect);
      PageShape tail;
      {
        std::unique_ptr<tesseract::PageIterator> it(api_->AnalyseLayout());
        tail = page_shape(it.get(), tail_top);
      }
      if (tail.lines != runs.tail) return read_whole();
      if (api_->Recognize(nullptr) != 0) throw std::runtime_error("Tesseract не распознал изображение");
      std::unique_ptr<char[]> tail_text(api_->GetTSVText(0));
      tail_page = kHeader + (tail_text ? tail_text.get() : "");
      tail_first = word_languages(*api_, tail_top, tail_top, tail_bottom).first;
    }
    {
      t = steady_clock().now();
      std::unique_lock lk(lower.mu);
      lower.cv.wait(lk, [&] { return lower.done; });
      out.times.waited_for_lower = seconds_since(t);
      out.times.lower_wait = lower.wait;
      out.times.lower_analysis = lower.analysis;
      out.times.lower_words = lower.words;
    }
    if (lower.error || lower.table.empty() ||
        !(last_above.empty() || last_above == first_language || last_above == lower.first_language))
      return read_whole();
    std::string page = join_tsv_parts(upper_page, lower.table, row, height);
    if (!runs.tail.empty()) {
      // This engine began the lines left over in its first language, where one engine would have
      // been in the language of the lower part's last word.
      const std::string& before = !lower.last_language.empty() ? lower.last_language
                                  : !last_above.empty()         ? last_above
                                                                : first_language;
      if (before != first_language && (tail_first.empty() || before != tail_first)) return read_whole();
      page = join_tsv_parts(page, tail_page, tail_top, height);
    }
    out.page = std::move(page);
    out.split = row;
  }
  return read_again(img, resolution, std::move(out), second_look, true);
}

TessEngine::Reading TessEngine::read_again(const QImage& img, int resolution, Reading out,
                                           const SecondLook& second_look, bool reload_colour) {
  if (!second_look) return out;
  const QRect whole(0, 0, img.width(), img.height());
  const auto places = second_look(out.page);
  if (places.empty()) return out;
  // Places are thresholded on their own, from the colour pixels, as one engine that read the page
  // from them does.
  if (reload_colour) load_colour(img, resolution);
  // One block of text, without the page analysis that dropped it.
  api_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  for (const QRect& place : places) {
    const QRect r = place.intersected(whole);
    if (r.isEmpty()) {
      out.again.push_back(kHeader);
      continue;
    }
    api_->SetRectangle(r.left(), r.top(), r.width(), r.height());
    if (api_->Recognize(nullptr) != 0) {
      out.again.push_back(kHeader);
      continue;
    }
    std::unique_ptr<char[]> again(api_->GetTSVText(0));
    out.again.push_back(kHeader + (again ? again.get() : ""));
  }
  return out;
}

}  // namespace orvik
