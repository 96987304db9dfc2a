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

#include "screen/page_split.h"

namespace tesseract {
class TessBaseAPI;
}

namespace orvik {

// Where the first reading of a page spent its time, in seconds. A page read whole by one engine
// has only `words` (its analysis is part of it); read in parts, each engine's analysis of its
// image (with loading the image) and its words are apart, and so are the lower engine's wait for
// its engine to load and the upper engine's wait for the lower one to finish.
struct ReadingTimes {
  double analysis = 0, words = 0;
  double lower_wait = 0, lower_analysis = 0, lower_words = 0;
  double waited_for_lower = 0;
};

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
    int split = 0;                    // the row read_in_parts split the page at; 0: read whole
    ReadingTimes times;
  };
  using SecondLook = std::function<std::vector<QRect>(const std::string& page_tsv)>;
  Reading read(const QImage& img, int resolution, const SecondLook& second_look);

  // read(), with the page read in two parts at once where that gives the same table rows as one
  // engine: this engine analyses the whole page and reads the words above split.row, while the
  // engine `lower_engine` gives (called on a worker thread; null: none) analyses and reads the
  // rows from split.row down as an image of its own, binarised as the whole page is
  // (split.binary), its words recognised from the colour pixels. The lower engine's words are
  // taken when its analysis found the lines and words of the whole page's below the split row,
  // this engine reached every word above before any below, and the lower engine began its words
  // in the language this engine had reached (its first language, or the language of the last word
  // above). Lines above that the whole page reads after all of the lower part's (a column beside
  // the split) are read by this engine on their own, from the rows holding them with every other
  // line's ink left out, when that gives the same lines and languages. Otherwise this engine reads
  // the whole page, as read() does. The page table is then the rows above the split, the lower
  // part's rows, then those of the column read last, with image coordinates and block numbers
  // following on. The places of the second look are read by this engine on the whole
  // page, loaded again from its colour pixels as read() has it. The worker is joined before this
  // returns.
  Reading read_in_parts(const QImage& img, int resolution, const PageSplit& split,
                        const std::function<TessEngine*()>& lower_engine, const SecondLook& second_look);

 private:
  // The table of `img` as the page, with `img` left loaded for further reading.
  std::string page_table(const QImage& img, int resolution);
  // Loads rows [top, bottom) of `img` as an image of their own, binarised as `binary` has them,
  // with no ink outside `keep` (page pixels) when it is given.
  void load_part(const QImage& img, const QImage& binary, int top, int bottom, int resolution,
                 const QRect& keep = QRect());
  // Loads `img` whole as the page, from its colour pixels (what tsv() reads).
  void load_colour(const QImage& img, int resolution);
  // The second look at `img`: the places it names after seeing out.page, read again on the loaded
  // page, or on `img` loaded again from its colour pixels when the engine holds a binary image.
  Reading read_again(const QImage& img, int resolution, Reading out, const SecondLook& second_look,
                     bool reload_colour);
  std::string datapath_, lang_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace orvik
