#include "screen/tesseract.h"

#include <QBuffer>
#include <QImageWriter>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "app/numbers.h"
#include "app/paths.h"
#include "screen/resample.h"
#include "app/utf8.h"
#include "screen/run_program.h"
#include "screen/tess_engine.h"
#include "screen/tsv_lines.h"
#include "screen/line_mending.h"
#include "screen/page_split.h"
#include "screen/unread_text.h"

namespace orvik {
namespace {

// The chosen program and its language-data folder, replaced whole by setup_tesseract on the solve
// worker and read by the recognition that follows.
std::mutex g_mu;
std::string g_program = "tesseract";
std::string g_tessdata;  // "" = leave the inherited environment alone

bool is_regular_file(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tesseract's OpenMP workers oversubscribe a small machine: on two cores the default threading
// makes the same run about three times slower than one thread, with the same table.
constexpr const char* kOmpThreads = "1";

// Tesseract reads its standard input one character at a time: a 4K screen as uncompressed PPM
// (25 MB) costs it more than a second, while a PNG at the fastest deflate level (about 0.6 MB) is
// encoded here in about 0.15 s and decoded there at once.
constexpr int kPngQuality = 80;

// The PNG handed to the program carries Qt's default resolution, 96 dpi, which Tesseract takes as
// given; the engine inside the program is told the same, so both give the same table.
constexpr int kCaptureDpi = 96;

// The second engine, loaded on a thread of its own while the first one starts reading; a reading
// waits for it only where it would use it. A process that ends meanwhile waits for the loading to
// finish (Tesseract's shared language data must outlive it), no longer.
struct LowerEngine {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::unique_ptr<TessEngine> engine;  // null when it could not be loaded
  TessEngine* wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return ready; });
    return engine.get();
  }
};
// The engines inside the program: loaded once (by the solver's loader, or by the first recognition)
// and again only when the language list or the language-data folder changes. Recognitions take
// the lock for their whole run: each engine serves one image at a time. The second engine reads
// the lower part of a page that splits (page_split) while the first reads the upper part, on a
// machine with more than one core; without it, the first reads every page whole.
struct Warm {
  std::string datapath, lang;
  std::unique_ptr<TessEngine> engine;
  std::shared_ptr<LowerEngine> lower;
  bool failed = false;  // these languages cannot be loaded from this folder
};
std::mutex g_engine_mu;
std::mutex g_loading_mu;
std::vector<std::weak_ptr<LowerEngine>> g_loading;

void wait_for_loading() {
  std::vector<std::weak_ptr<LowerEngine>> loading;
  {
    std::lock_guard lk(g_loading_mu);
    loading.swap(g_loading);
  }
  for (const auto& w : loading)
    if (const auto l = w.lock()) l->wait();
}
// Never destroyed: a solve may still be recognising on its worker while the process exits.
Warm& g_warm = *new Warm;

// The library's language data: TESSDATA_PREFIX when set, else the folder the library was built
// with ("" lets the library choose).
std::string library_datapath() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  return prefix ? prefix : "";
}

// With g_engine_mu held. Null when the languages cannot be loaded.
TessEngine* warm_engine(const std::string& lang) {
  const std::string datapath = library_datapath();
  if (g_warm.datapath != datapath || g_warm.lang != lang) {
    g_warm = Warm{datapath, lang, nullptr, nullptr, false};
  }
  if (!g_warm.engine && !g_warm.failed) {
    // The second engine loads alongside the first, on a core of its own.
    if (std::thread::hardware_concurrency() > 1) {
      auto lower = std::make_shared<LowerEngine>();
      try {
        std::thread([lower, datapath, lang] {
          std::unique_ptr<TessEngine> e;
          try {
            e = std::make_unique<TessEngine>(datapath, lang);
          } catch (const std::exception& ex) {
            log(std::string("второй Tesseract в программе не загрузился, страницы читаются целиком: ") + ex.what());
          }
          std::lock_guard lk(lower->mu);
          lower->engine = std::move(e);
          lower->ready = true;
          lower->cv.notify_all();
        }).detach();
        g_warm.lower = lower;
        std::lock_guard lk(g_loading_mu);
        g_loading.push_back(lower);
      } catch (const std::system_error&) {
        // No thread for it: one engine reads every page whole.
      }
    }
    try {
      g_warm.engine = std::make_unique<TessEngine>(datapath, lang);
    } catch (const std::exception& e) {
      g_warm.failed = true;
      log(std::string("Tesseract в программе недоступен: ") + e.what() + " — запускаю программу tesseract");
    }
    // Registered after the library made its shared data (while loading the first engine), so that
    // at exit the wait comes before that data goes.
    static const bool at_exit = std::atexit(wait_for_loading) == 0;
    (void)at_exit;
  }
  return g_warm.engine.get();
}

std::atomic<bool> g_in_parts{true};

std::map<std::string, std::string> child_env() {
  std::map<std::string, std::string> env{{"OMP_THREAD_LIMIT", kOmpThreads}};
  std::lock_guard lk(g_mu);
  if (!g_tessdata.empty()) env["TESSDATA_PREFIX"] = g_tessdata;
  return env;
}

}  // namespace

std::vector<std::string> tesseract_candidates(const std::string& tesseract_path, const std::string& app_dir,
                                              const std::string& bundle_dir, const std::string& on_path,
                                              Platform platform) {
  const bool win = platform == Platform::Windows;
  const std::string exe = win ? "tesseract.exe" : "tesseract";
  const std::string sep = win ? "\\" : "/";
  auto join = [&](const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    const char last = a.back();
    return (last == '/' || (win && last == '\\')) ? a + b : a + sep + b;
  };
  auto absolute = [&](const std::string& p) {
    if (win) return (p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) || p.rfind("\\\\", 0) == 0 ||
                    (!p.empty() && (p[0] == '\\' || p[0] == '/'));
    return !p.empty() && p[0] == '/';
  };
  std::vector<std::string> out;
  const std::string tp = utf8::strip(tesseract_path);
  if (!tp.empty()) out.push_back(absolute(tp) ? tp : join(app_dir, tp));
  if (!bundle_dir.empty()) out.push_back(join(join(bundle_dir, "tesseract"), exe));
  out.push_back(join(join(app_dir, "tesseract"), exe));
  if (!on_path.empty()) out.push_back(on_path);
  if (platform == Platform::Mac) {
    out.push_back("/opt/homebrew/bin/tesseract");
    out.push_back("/usr/local/bin/tesseract");
  }
  if (win) out.push_back("C:\\Program Files\\Tesseract-OCR\\tesseract.exe");
  return out;
}

std::optional<std::string> find_tesseract(const Config& cfg) {
  const auto& p = paths();
  for (const auto& c : tesseract_candidates(cfg.str("tesseract_path", ""), p.app_dir, p.bundle_dir, which("tesseract"),
                                            THIS_PLATFORM))
    if (is_regular_file(c)) return c;
  return std::nullopt;
}

bool uses_program(const Config& cfg) {
  if (!utf8::strip(cfg.str("tesseract_path", "")).empty()) return true;
  // A Tesseract brought along with the program (bundle_dir/tesseract/, app_dir/tesseract/) comes
  // with its own language data: it runs as a program, as it always has.
  const auto& p = paths();
  const auto candidates = tesseract_candidates("", p.app_dir, p.bundle_dir, "", THIS_PLATFORM);
  for (const auto& c : candidates)
    if (is_regular_file(c)) return true;
  return false;
}

bool warm_up_tesseract(const Config& cfg) {
  if (uses_program(cfg)) return setup_tesseract(cfg);
  std::lock_guard lk(g_engine_mu);
  return warm_engine(cfg.str("ocr_lang", "rus+eng")) != nullptr || setup_tesseract(cfg);
}

bool setup_tesseract(const Config& cfg) {
  const auto prog = find_tesseract(cfg);
  if (!prog) return false;
  const std::string tessdata = path_join(folder_of(*prog), "tessdata");
  {
    std::lock_guard lk(g_mu);
    g_program = *prog;
    // Kept for our children rather than written into the process environment: setenv while other
    // threads read the environment is a data race. A program without its own language data gets
    // the inherited environment, not the folder of a program chosen earlier.
    g_tessdata = is_dir(tessdata) ? tessdata : "";
  }
  // The version question is asked once per program: a program that answered once is not asked
  // again at every solve. One that did not is asked again (it may have been installed meanwhile).
  static std::mutex probed_mu;
  static std::map<std::string, bool> probed;
  {
    std::lock_guard lk(probed_mu);
    if (probed.count(*prog)) return true;
  }
  bool ok = false;
  try {
    ok = run_program({*prog, "--version"}, {}, child_env(), 30).status == 0;
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) {
    std::lock_guard lk(probed_mu);
    probed[*prog] = true;
  }
  return ok;
}

std::string tesseract_program() {
  std::lock_guard lk(g_mu);
  return g_program;
}

std::string encode_ppm(const QImage& img_in) {
  const QImage img = img_in.format() == QImage::Format_RGB888 ? img_in : img_in.convertToFormat(QImage::Format_RGB888);
  const int w = img.width(), h = img.height();
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  const size_t head = out.size();
  const size_t row = static_cast<size_t>(w) * 3;
  out.resize(head + row * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + head + row * static_cast<size_t>(y), img.constScanLine(y), row);
  return out;
}

std::string encode_png(const QImage& img_in) {
  // A capture has no physical resolution of its own. Qt keeps its default of 96 dpi (a resolution
  // of 0 is ignored), which Tesseract takes as given; the engine inside the program gets the same.
  const QImage& img = img_in;
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  QImageWriter w(&buf, "png");
  w.setQuality(kPngQuality);
  if (!w.write(img)) throw std::runtime_error("не удалось закодировать изображение для распознавания");
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

// Runs Tesseract on the image `make_image` produces. The program is started first: it loads its
// language models (a good part of its run) while the image is being enlarged and encoded here.
std::string run_tesseract(const std::function<QImage()>& make_image, const std::string& lang) {
  const std::string prog = tesseract_program();
  const auto r = run_program_feeding({prog, "stdin", "stdout", "-l", lang, "tsv"},
                                     [&make_image] { return encode_png(make_image()); }, child_env(), 300);
  if (r.status != 0)
    throw std::runtime_error("tesseract завершился с кодом " + std::to_string(r.status) + ": " + utf8::cut(utf8::strip(r.err), 300));
  return r.out;
}

}  // namespace

std::string tesseract_tsv(const QImage& img, const std::string& lang) {
  return run_tesseract([&img] { return img; }, lang);
}

std::optional<std::string> library_tsv(const QImage& img, const std::string& lang) {
  std::lock_guard lk(g_engine_mu);
  TessEngine* engine = warm_engine(lang);
  if (!engine) return std::nullopt;
  return engine->tsv(img, kCaptureDpi);
}

namespace {

std::mutex g_stats_mu;
SecondLookStats g_stats;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The first reading of the enlarged image, then a second look at the places of the capture where
// ink of text gave no word. Nothing when the library's languages cannot be loaded.
std::optional<ScreenLines> library_lines(const QImage& img, const QImage& enlarged, int scale, double ratio,
                                         const std::string& lang, const PageSplit* split_ready) {
  std::lock_guard lk(g_engine_mu);
  TessEngine* engine = warm_engine(lang);
  if (!engine) return std::nullopt;
  SecondLookStats stats;
  std::vector<QRect> controls;  // capture pixels
  const auto t0 = std::chrono::steady_clock::now();
  auto t_look = t0;
  const auto second_look = [&](const std::string& page) {
    stats.first_seconds = seconds_since(t0);
    t_look = std::chrono::steady_clock::now();
    const auto words = parse_tsv(page);
    std::vector<QRect> read;
    for (const auto& w : words) {
      double conf = 0;
      const auto c = parse_real(utf8::strip(w.conf));
      if (c) conf = *c;
      if (conf < MIN_WORD_CONF || utf8::strip(w.text).empty()) continue;
      read.push_back(QRect(static_cast<int>(w.left / scale), static_cast<int>(w.top / scale),
                           static_cast<int>(std::ceil(w.width / scale)) + 1, static_cast<int>(std::ceil(w.height / scale)) + 1));
    }
    std::vector<QRect> places = unread_text_regions(img, read, ratio, 40, &controls);
    for (QRect& r : places) r = QRect(r.left() * scale, r.top() * scale, r.width() * scale, r.height() * scale);
    stats.places = places.size();
    stats.look_seconds = seconds_since(t_look);
    t_look = std::chrono::steady_clock::now();
    return places;
  };
  const std::shared_ptr<LowerEngine> lower = g_warm.lower;
  // A second engine still loading is waited for by the part it reads, on its own thread.
  PageSplit split;
  if (lower && g_in_parts) {
    if (split_ready) {
      split = *split_ready;
    } else {
      split = page_split(enlarged);
      stats.split_seconds = seconds_since(t0);
    }
  }
  const auto reading = split.row ? engine->read_in_parts(enlarged, kCaptureDpi, split, [lower] { return lower->wait(); }, second_look)
                                 : engine->read(enlarged, kCaptureDpi, second_look);
  if (stats.places) stats.again_seconds = seconds_since(t_look);
  stats.split = reading.split;
  stats.times = reading.times;
  std::vector<std::vector<TsvWord>> again;
  for (const auto& t : reading.again) again.push_back(parse_tsv(t));
  const auto page_words = parse_tsv(reading.page);
  std::vector<Box> control_boxes;
  for (const QRect& c : controls)
    control_boxes.push_back(Box{double(c.left()), double(c.top()), double(c.right() + 1), double(c.bottom() + 1)});
  auto lines = mended_lines(page_words, again, scale, control_boxes);
  stats.first_lines = lines_from_words(page_words, scale);
  {
    std::lock_guard sl(g_stats_mu);
    g_stats = stats;
  }
  return lines;
}

}  // namespace

void set_reading_in_parts(bool on) { g_in_parts = on; }

SecondLookStats last_second_look() {
  std::lock_guard lk(g_stats_mu);
  return g_stats;
}

PreparedPage prepare_page(const QImage& img, const Config& cfg, double ratio) {
  PreparedPage out;
  out.scale = ocr_scale_factor(cfg.real("ocr_scale", 2), ratio);
  out.enlarged = out.scale > 1 ? resize_lanczos(img, img.width() * out.scale, img.height() * out.scale) : img;
  // Found only where a second engine may read a part: it loads on a core of its own.
  if (g_in_parts && std::thread::hardware_concurrency() > 1) {
    out.split = page_split(out.enlarged);
    out.split_sought = true;
  }
  return out;
}

ScreenLines ocr_lines(const QImage& img, const Config& cfg, double ratio, const PreparedPage* ready) {
  const int scale = ocr_scale_factor(cfg.real("ocr_scale", 2), ratio);
  const std::string lang = cfg.str("ocr_lang", "rus+eng");
  if (ready && ready->scale != scale) ready = nullptr;  // made for another ratio
  auto enlarged = [&] {
    if (ready) return ready->enlarged;
    return scale > 1 ? resize_lanczos(img, img.width() * scale, img.height() * scale) : img;
  };
  if (!uses_program(cfg)) {
    const PageSplit* split = ready && ready->split_sought ? &ready->split : nullptr;
    if (auto lines = library_lines(img, enlarged(), scale, ratio, lang, split)) return *lines;
  }
  return mended_lines(parse_tsv(run_tesseract(enlarged, lang)), {}, scale);
}

bool apple_ocr_available() {
  // Vision is a macOS framework; the verdict on this platform is fixed for the life of the process.
  static const bool available = false;
  return available;
}

ScreenLines apple_ocr_lines(const QImage&) {
  throw std::runtime_error("Ошибка распознавания текста: Apple Vision недоступен на этой системе");
}

std::string pick_ocr_engine_with(const std::string& ocr_engine, bool apple_available,
                                 const std::function<bool()>& tesseract_ok) {
  if ((ocr_engine == "auto" || ocr_engine == "apple") && apple_available) return "apple";
  if ((ocr_engine == "auto" || ocr_engine == "tesseract") && tesseract_ok()) return "tesseract";
  return "";
}

std::string pick_ocr_engine(const Config& cfg) {
  return pick_ocr_engine_with(cfg.str("ocr_engine", "auto"), apple_ocr_available(),
                              [&cfg] { return warm_up_tesseract(cfg); });
}

ScreenLines read_lines(const QImage& img, const Config& cfg, double ratio, const std::string& engine,
                       const PreparedPage* ready) {
  if (engine == "apple") return apple_ocr_lines(img);
  return ocr_lines(img, cfg, ratio, ready);
}

}  // namespace orvik
