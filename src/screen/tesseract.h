#pragma once
// Text recognition: the Tesseract program, the engine choice, and the lines of a capture.
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/paths.h"  // Platform
#include "screen/page_split.h"
#include "screen/screen_line.h"
#include "screen/tess_engine.h"

namespace orvik {

// Where a Tesseract program may live, in the order it is looked for: the `tesseract_path` setting
// (trimmed; a relative one is taken from app_dir), bundle_dir/tesseract/, app_dir/tesseract/, the
// program found on PATH (`on_path`, "" when none), then the platform's usual install places.
std::vector<std::string> tesseract_candidates(const std::string& tesseract_path, const std::string& app_dir,
                                              const std::string& bundle_dir, const std::string& on_path,
                                              Platform platform);

// The first candidate that is a regular file, or nothing.
std::optional<std::string> find_tesseract(const Config& cfg);

// Finds the program, makes it the one recognition runs, points TESSDATA_PREFIX at a "tessdata"
// folder beside it when there is one, and asks it for its version. True when it answered.
bool setup_tesseract(const Config& cfg);

// Whether recognition runs a Tesseract program rather than the library inside this one: when
// tesseract_path names a program, or a Tesseract was brought along in bundle_dir/ or app_dir/.
bool uses_program(const Config& cfg);

// Makes recognition ready without a solve waiting for it: loads the library's languages (ocr_lang)
// once, or finds and probes the program (see setup_tesseract). True when recognition can run. A
// library whose languages cannot be loaded gives way to the program.
bool warm_up_tesseract(const Config& cfg);

// The word table of `img` from the library inside this program, or nothing when its languages
// cannot be loaded. The same table the program writes for the image as run_tesseract hands it over.
std::optional<std::string> library_tsv(const QImage& img, const std::string& lang);

// What the last recognition by the library did: where it read the page in two parts, and after its
// first reading of the page, how many
// places it read again, the seconds spent finding them (after the first reading) and reading them,
// and the seconds of the first reading itself.
struct SecondLookStats {
  int split = 0;  // the row (of the enlarged image) the page was read in two parts at; 0: read whole
  size_t places = 0;
  double first_seconds = 0, look_seconds = 0, again_seconds = 0;
  ScreenLines first_lines;  // the lines of the first reading alone (lines_from_words)
  // The first reading stage by stage, and the seconds spent finding the split row (none when the
  // page came prepared).
  ReadingTimes times;
  double split_seconds = 0;
};
SecondLookStats last_second_look();

// Whether ocr_lines may read a page by the library in two parts at once, on two engines, where
// page_split finds a row to split it at (the words are those of one engine reading the page
// whole). On by default; off, one engine reads every page whole.
void set_reading_in_parts(bool on);

// The program recognition runs ("tesseract" from PATH until setup_tesseract chose one).
std::string tesseract_program();

// A capture made ready for the library's reading ahead of it: enlarged, and the row it splits at
// found (see set_reading_in_parts). A command that loads the engines first makes it meanwhile.
struct PreparedPage {
  int scale = 1;
  QImage enlarged;
  bool split_sought = false;  // whether `split` was looked for
  PageSplit split;             // row 0: read whole
};
PreparedPage prepare_page(const QImage& img, const Config& cfg, double ratio = 1.0);

// Lines of `img` (capture pixels) by Tesseract: the library inside the program, or the program
// when uses_program(). Enlarges by ocr_scale_factor(ocr_scale, ratio) with Lanczos-3 first, or
// takes `ready`, the same image prepared by prepare_page.
// Throws ProgramError/std::runtime_error when the program fails.
ScreenLines ocr_lines(const QImage& img, const Config& cfg, double ratio = 1.0, const PreparedPage* ready = nullptr);

// The raw word table for an image as it is (no enlargement): the run ocr_lines makes.
std::string tesseract_tsv(const QImage& img, const std::string& lang);

// The image as handed to Tesseract on its standard input: PNG at a fast compression level,
// without a resolution. Throws std::runtime_error when encoding fails.
std::string encode_png(const QImage& img);
// The same image as binary PPM (uncompressed; slower for Tesseract to read through a pipe).
std::string encode_ppm(const QImage& img);

// Apple Vision exists only on macOS: always false in this build (the answer is cached anyway).
bool apple_ocr_available();
// Never reached in this build (pick_ocr_engine cannot return "apple"): throws ApiError-like runtime_error.
ScreenLines apple_ocr_lines(const QImage& img);

// "apple", "tesseract" or "" (no engine) for the ocr_engine setting. The rule, with the probes
// passed in so that every platform's branch can be checked.
std::string pick_ocr_engine_with(const std::string& ocr_engine, bool apple_available, const std::function<bool()>& tesseract_ok);
std::string pick_ocr_engine(const Config& cfg);

// apple_ocr_lines for "apple", otherwise ocr_lines (with `ready` when given).
ScreenLines read_lines(const QImage& img, const Config& cfg, double ratio, const std::string& engine,
                       const PreparedPage* ready = nullptr);

}  // namespace orvik
