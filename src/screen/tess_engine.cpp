#include "screen/tess_engine.h"

#include <dlfcn.h>
#include <locale.h>
#include <tesseract/baseapi.h>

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

std::string TessEngine::tsv(const QImage& img, int resolution) { return read(img, resolution, nullptr).page; }

TessEngine::Reading TessEngine::read(const QImage& img_in, int resolution, const SecondLook& second_look) {
  static const std::string kHeader =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  const QImage img = img_in.format() == QImage::Format_RGB888 ? img_in : img_in.convertToFormat(QImage::Format_RGB888);
  Reading out;
  if (img.isNull()) {
    out.page = kHeader;
    return out;
  }
  const CLocale c_numbers;
  one_openmp_thread();
  api_->SetImage(img.constBits(), img.width(), img.height(), 3, static_cast<int>(img.bytesPerLine()));
  api_->SetSourceResolution(resolution);
  // Whatever happens below, the next image starts from the program's settings and no image.
  struct Restore {
    tesseract::TessBaseAPI& api;
    ~Restore() {
      api.SetPageSegMode(tesseract::PSM_AUTO);
      api.Clear();
    }
  } restore{*api_};
  if (api_->Recognize(nullptr) != 0) throw std::runtime_error("Tesseract не распознал изображение");
  std::unique_ptr<char[]> text(api_->GetTSVText(0));
  out.page = kHeader + (text ? text.get() : "");
  if (!second_look) return out;
  const QRect whole(0, 0, img.width(), img.height());
  const auto places = second_look(out.page);
  if (places.empty()) return out;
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
