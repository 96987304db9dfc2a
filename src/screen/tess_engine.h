#pragma once
// Tesseract inside the program: the library with its language models loaded once and kept warm
// for every solve, fed our pixels directly. Its word table is the one the `tesseract` program
// writes for the same pixels and settings ("tsv" output, automatic page segmentation).
#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

  // The word table of `img` (Format_RGB888 or convertible) with the header line the program
  // writes, at `resolution` dots per inch. One call at a time.
  std::string tsv(const QImage& img, int resolution);

  // The word table of the whole image (exactly what tsv() gives), then the tables of the places
  // `second_look` names after seeing it (image pixels), each read again on its own as one block of
  // text, on the same loaded image. Their rows carry image coordinates.
  struct Reading {
    std::string page;
    std::vector<std::string> again;  // one table per place, in the order given
  };
  using SecondLook = std::function<std::vector<QRect>(const std::string& page_tsv)>;
  Reading read(const QImage& img, int resolution, const SecondLook& second_look);

 private:
  std::string datapath_, lang_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace orvik
