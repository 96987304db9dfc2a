#pragma once
// Test pages as students meet them in a browser (tests/data/pages/*.html), rendered by Debian's
// Chromium, with the truth of every option measured by the same browser: the text of each of its
// rendered lines and their boxes, and the box of its radio button or check box. Rendered once per
// build folder (the screenshots are kept beside the build), so a test run pays for it once.
#include <QImage>
#include <QRectF>
#include <string>
#include <vector>

namespace orvik::test {

struct TruthLine {
  std::string text;  // as the browser laid it out on this row
  QRectF box;        // image pixels: the row of text, from the left of its first letter to the right of its last
};

struct PageOption {
  std::string text;              // the whole option
  std::vector<TruthLine> lines;  // its rows, top to bottom
  QRectF control;                // its radio button or check box; empty when it has none
};

struct CorpusPage {
  std::string name;   // the file's name, with "@125" for a page shown at 125 %
  double zoom = 1.0;  // the browser's zoom (1.25 at 125 %)
  QImage image;       // RGB888, the page as the screen shows it
  std::vector<PageOption> options;
};

// A 1920x1080 screen of a test in a browser window drawn by Qt (a dark menu bar, a white page on
// a grey background, a question with five options, notes below it, a list of questions at the
// right): the screen the recognition benchmark reads. Needs a Q(Gui)Application.
QImage exam_screen();

// A 1920x1080 white screen with six questions of Quiz{} down the left and two short lines at the
// top right (a course menu, a timer): the warm solve benchmark's screen. The page's reading order
// takes the whole left column first and the right one last. Needs a Q(Gui)Application.
QImage column_beside_screen();

// Every page of the corpus, at 100 % and the zoomed ones at 125 %. Needs a Q(Gui)Application.
// Throws std::runtime_error when Chromium cannot render them.
const std::vector<CorpusPage>& page_corpus();

}  // namespace orvik::test
