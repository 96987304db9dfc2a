#include "screen/tess_engine.h"

#include <dlfcn.h>
#include <locale.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <stdexcept>

namespace orvik {

namespace {

// The program's default page segmentation: automatic, without orientation detection.
void match_the_program(tesseract::TessBaseAPI& api) {
  api.SetPageSegMode(tesseract::PSM_AUTO);
  // The program prints no debug output and writes its table with its own header line.
  api.SetVariable("debug_file", "/dev/null");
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

}  // namespace

TessEngine::TessEngine(const std::string& datapath, const std::string& lang)
    : datapath_(datapath), lang_(lang), api_(std::make_unique<tesseract::TessBaseAPI>()) {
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
  const CLocale c_numbers;
  if (api_) api_->End();
}

std::string TessEngine::tsv(const QImage& img_in, int top, int height, int resolution) {
  const QImage img = img_in.format() == QImage::Format_RGB888 ? img_in : img_in.convertToFormat(QImage::Format_RGB888);
  if (img.isNull()) return "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  top = std::clamp(top, 0, img.height());
  if (height <= 0 || top + height > img.height()) height = img.height() - top;
  const CLocale c_numbers;
  one_openmp_thread();
  // Only the band's rows are handed over; the table's rows are moved back by `top` below.
  api_->SetImage(img.constScanLine(top), img.width(), height, 3, static_cast<int>(img.bytesPerLine()));
  if (resolution > 0) api_->SetSourceResolution(resolution);
  if (api_->Recognize(nullptr) != 0) throw std::runtime_error("Tesseract не распознал изображение");
  std::unique_ptr<char[]> text(api_->GetTSVText(0));
  std::string body = text ? text.get() : "";
  api_->Clear();
  std::string out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  if (top == 0) return out + body;
  // Column 8 (top) of every row moves down by the band's offset.
  out.reserve(out.size() + body.size() + body.size() / 16);
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    size_t col = start;
    for (int c = 0; c < 7 && col != std::string::npos; ++c) {
      col = body.find('\t', col);
      if (col != std::string::npos && col < end) ++col;
      else col = std::string::npos;
    }
    if (col == std::string::npos) {
      out.append(body, start, end - start);
    } else {
      const size_t col_end = std::min(body.find('\t', col), end);
      out.append(body, start, col - start);
      out += std::to_string(std::stoi(body.substr(col, col_end - col)) + top);
      out.append(body, col_end, end - col_end);
    }
    out += '\n';
    start = end + 1;
  }
  return out;
}

int TessEngine::estimate_resolution(const QImage& img_in) {
  const CLocale c_numbers;
  const QImage img = img_in.format() == QImage::Format_RGB888 ? img_in : img_in.convertToFormat(QImage::Format_RGB888);
  api_->SetImage(img.constBits(), img.width(), img.height(), 3, static_cast<int>(img.bytesPerLine()));
  // Thresholding estimates the resolution of an image that brings none.
  if (Pix* pix = api_->GetThresholdedImage()) pixDestroy(&pix);
  const int res = api_->GetSourceYResolution();
  api_->Clear();
  return res;
}

}  // namespace orvik
