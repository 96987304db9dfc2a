#pragma once
// Tesseract inside the program: the library with its language models loaded once and kept warm
// for every solve, fed our pixels directly. Its word table is the one the `tesseract` program
// writes for the same pixels and settings ("tsv" output, automatic page segmentation).
#include <QImage>
#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace orvik {

class TessEngine {
 public:
  // Loads `lang` ("rus+eng") from `datapath` (a tessdata folder; "" for the library's own).
  // Throws std::runtime_error when the language data cannot be loaded.
  TessEngine(const std::string& datapath, const std::string& lang);
  ~TessEngine();
  TessEngine(const TessEngine&) = delete;
  TessEngine& operator=(const TessEngine&) = delete;

  const std::string& lang() const { return lang_; }
  const std::string& datapath() const { return datapath_; }

  // The word table of rows [top, top + height) of `img` (Format_RGB888; height <= 0: to the
  // bottom), with the header line the program writes and coordinates of the whole image.
  // `resolution` > 0 is used instead of the estimate from the pixels. One call at a time.
  std::string tsv(const QImage& img, int top = 0, int height = 0, int resolution = 0);

  // The resolution Tesseract estimates for `img` from its text, as the program does for an image
  // without one (what tsv() uses when given none).
  int estimate_resolution(const QImage& img);

 private:
  std::string datapath_, lang_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace orvik
