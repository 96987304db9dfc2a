// Splitting a page for two Tesseract engines: the threshold we compute is the one Tesseract
// binarises with, the split row lies in a wide band without ink and shares the work evenly, and
// the binary image handed to the engines is Tesseract's own of the whole page.
#include <gtest/gtest.h>

#include <QPainter>
#include <allheaders.h>
#include <locale.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <string>
#include <vector>

#include "screen/page_split.h"
#include "screen/resample.h"
#include "support/offscreen.h"
#include "support/page_corpus.h"

namespace orvik {
namespace {

// Tesseract's binary image of `img` (1 = ink), as it thresholds it for page analysis.
class Binariser {
 public:
  Binariser() {
    const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t old = ::uselocale(c);
    ok_ = api_.Init(nullptr, "eng") == 0;
    ::uselocale(old);
    ::freelocale(c);
  }
  ~Binariser() { api_.End(); }
  bool ok() const { return ok_; }

  std::vector<std::vector<bool>> binary(const QImage& in) {
    const QImage img = in.convertToFormat(QImage::Format_RGB888);
    api_.SetImage(img.constBits(), img.width(), img.height(), 3, static_cast<int>(img.bytesPerLine()));
    Pix* pix = api_.GetThresholdedImage();
    std::vector<std::vector<bool>> out;
    if (!pix) return out;
    for (int y = 0; y < img.height(); ++y) {
      std::vector<bool> row(static_cast<size_t>(img.width()));
      for (int x = 0; x < img.width(); ++x) {
        l_uint32 v = 0;
        pixGetPixel(pix, x, y, &v);
        row[static_cast<size_t>(x)] = v != 0;
      }
      out.push_back(std::move(row));
    }
    pixDestroy(&pix);
    api_.Clear();
    return out;
  }

 private:
  tesseract::TessBaseAPI api_;
  bool ok_ = false;
};

std::vector<std::vector<bool>> our_binary(const QImage& in) {
  const QImage img = in.convertToFormat(QImage::Format_RGB888);
  std::vector<unsigned> hist(3 * 256, 0);
  for (int y = 0; y < img.height(); ++y) {
    const uchar* p = img.constScanLine(y);
    for (int x = 0; x < img.width() * 3; ++x) ++hist[static_cast<size_t>(x % 3) * 256 + p[x]];
  }
  const PageThreshold t = page_threshold({hist.data(), hist.data() + 256, hist.data() + 512});
  std::vector<std::vector<bool>> out;
  for (int y = 0; y < img.height(); ++y) {
    const uchar* p = img.constScanLine(y);
    std::vector<bool> row(static_cast<size_t>(img.width()));
    for (int x = 0; x < img.width(); ++x)
      for (size_t c = 0; c < 3; ++c)
        if (t[c].used && (p[3 * x + static_cast<int>(c)] > t[c].level) == t[c].ink_above) row[static_cast<size_t>(x)] = true;
    out.push_back(std::move(row));
  }
  return out;
}

// A white page with blocks of "text" (thin bars of `ink`, a sparse ink as text has) at these row ranges.
QImage page_with_rows(int w, int h, const std::vector<std::pair<int, int>>& rows, QColor ink = QColor(20, 20, 20),
                      QColor paper = Qt::white) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(paper);
  QPainter p(&img);
  for (const auto& [top, bottom] : rows)
    for (int y = top; y < bottom; y += 12) p.fillRect(40, y, w - 80, std::min(4, bottom - y), ink);
  return img;
}

QImage text_page(QColor ink, QColor paper, QColor panel) {
  QImage img(640, 360, QImage::Format_RGB888);
  img.fill(paper);
  QPainter p(&img);
  p.fillRect(300, 40, 300, 280, panel);
  QFont f("DejaVu Sans");
  f.setPixelSize(15);
  p.setFont(f);
  p.setPen(ink);
  for (int k = 0; k < 8; ++k) p.drawText(20, 40 + 36 * k, QString::fromUtf8("Вопрос %1: ответ не дан").arg(k + 1));
  p.setPen(QColor(255 - ink.red(), 255 - ink.green(), 255 - ink.blue()));
  p.drawText(320, 100, "Panel text, inverted");
  return img;
}

TEST(PageSplit, ThresholdIsTheOneTesseractBinarisesWith) {
  test::offscreen_gui();
  Binariser tess;
  ASSERT_TRUE(tess.ok());
  const QImage screen = test::exam_screen();
  struct Case {
    const char* name;
    QImage img;
  };
  QImage flat(200, 100, QImage::Format_RGB888);
  flat.fill(QColor(200, 210, 220));
  const std::vector<Case> cases = {
      {"dark text on white", text_page(QColor(30, 30, 30), Qt::white, QColor(235, 235, 235))},
      {"light text on a dark page", text_page(QColor(230, 230, 230), QColor(25, 28, 34), QColor(60, 64, 72))},
      {"coloured text on a coloured page", text_page(QColor(180, 30, 40), QColor(240, 230, 200), QColor(40, 90, 160))},
      // No channel has a convincing foreground: one stands in.
      {"half dark, half light",
       [] {
         QImage img(300, 300, QImage::Format_RGB888);
         img.fill(Qt::white);
         QPainter(&img).fillRect(0, 0, 300, 150, QColor(20, 30, 40));
         return img;
       }()},
      {"one colour", flat},
      {"the exam screen, enlarged", resize_lanczos(screen, 3840, 2160)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = tess.binary(c.img);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.img.height()));
    const auto got = our_binary(c.img);
    size_t differ = 0;
    for (size_t y = 0; y < want.size(); ++y)
      for (size_t x = 0; x < want[y].size(); ++x) differ += want[y][x] != got[y][x];
    EXPECT_EQ(differ, 0u);
  }
}

TEST(PageSplit, RowInAWideBandThatSharesTheWork) {
  struct Case {
    const char* name;
    QImage img;
    int lo, hi;  // the split row within [lo, hi]; 0, 0 when the page is not split
    SplitRules rules = {};
  };
  const std::vector<Case> cases = {
      {"two blocks, a wide band between", page_with_rows(800, 1000, {{100, 300}, {500, 700}}), 350, 450},
      {"the band nearest the share aimed at wins, not the widest",
       page_with_rows(800, 1200, {{50, 250}, {350, 450}, {700, 800}}), 275, 325},
      // Three equal blocks: the upper part gets a third or two thirds of the work.
      {"a third for the upper part, nearer the default aim", page_with_rows(800, 1000, {{100, 300}, {400, 600}, {700, 900}}),
       320, 380},
      {"two thirds when more is aimed at", page_with_rows(800, 1000, {{100, 300}, {400, 600}, {700, 900}}), 620, 680,
       SplitRules{.upper_share = 0.6}},
      {"bands narrower than min_band only", page_with_rows(800, 1000, {{100, 470}, {494, 900}}), 0, 0},
      {"ink all on one side of the only band", page_with_rows(800, 1000, {{100, 160}, {300, 900}}), 0, 0},
      {"no ink", page_with_rows(800, 1000, {}), 0, 0},
      {"too low to split", page_with_rows(800, 280, {{20, 80}, {200, 260}}), 0, 0},
      {"a lopsided page splits when no share is asked for", page_with_rows(800, 1000, {{100, 160}, {300, 900}}), 200, 260,
       SplitRules{.min_share = 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageSplit split = page_split(c.img, c.rules);
    const int row = split.row;
    if (c.lo == 0) {
      EXPECT_EQ(row, 0);
      continue;
    }
    EXPECT_GE(row, c.lo);
    EXPECT_LE(row, c.hi);
    EXPECT_EQ(row % c.rules.align, 0);
    EXPECT_EQ(split.binary.size(), c.img.size());
  }
}

// What makes the two readings the same words as one: each engine analyses its rows of the very
// binary image Tesseract makes of the whole page.
TEST(PageSplit, BinaryImageIsTesseractsOfTheWholePage) {
  test::offscreen_gui();
  Binariser tess;
  ASSERT_TRUE(tess.ok());
  std::vector<std::pair<std::string, QImage>> pages = {{"exam screen", test::exam_screen()}};
  for (const auto& p : test::page_corpus()) pages.push_back({p.name, p.image});
  size_t split_pages = 0;
  for (const auto& [name, image] : pages) {
    SCOPED_TRACE(name);
    const QImage big = resize_lanczos(image, image.width() * 2, image.height() * 2);
    const PageSplit split = page_split(big);
    if (!split.row) continue;
    ++split_pages;
    const auto whole = tess.binary(big);
    ASSERT_EQ(whole.size(), static_cast<size_t>(big.height()));
    for (int y = 0; y < big.height(); ++y) {
      const uchar* bits = split.binary.constScanLine(y);
      std::vector<bool> ours(static_cast<size_t>(big.width()));
      for (int x = 0; x < big.width(); ++x) ours[static_cast<size_t>(x)] = !(bits[x >> 3] & (0x80 >> (x & 7)));
      ASSERT_EQ(ours, whole[static_cast<size_t>(y)]) << "row " << y;
    }
    // No ink in the rows around the split.
    for (int y = split.row - SplitRules{}.min_band / 4; y < split.row + SplitRules{}.min_band / 4; ++y)
      for (bool b : whole[static_cast<size_t>(y)]) ASSERT_FALSE(b) << "ink in row " << y;
  }
  EXPECT_GT(split_pages, 0u);
}

}  // namespace
}  // namespace orvik
