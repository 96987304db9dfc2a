// Finding text that recognition did not read: rows of letters outside the words that were read
// come back as places to read again; controls, rules, frames and what was read do not.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>

#include "screen/unread_text.h"
#include "support/offscreen.h"

namespace orvik {
namespace {

struct Page {
  QImage img;
  std::vector<QRect> texts;     // where each text's ink is
  std::vector<QRect> controls;  // the radio buttons
};

// A question, four options with radio buttons, a rule and a framed box, at `scale` (a double-density
// screen draws everything twice as large), dark on light or light on dark.
Page page(int scale, bool dark) {
  test::offscreen_gui();
  Page p;
  p.img = QImage(700 * scale, 300 * scale, QImage::Format_RGB888);
  p.img.fill(dark ? QColor(31, 32, 35) : Qt::white);
  QPainter g(&p.img);
  g.scale(scale, scale);
  const QColor ink = dark ? QColor(227, 227, 227) : QColor(29, 33, 37);
  g.setPen(ink);
  QFont f("DejaVu Sans");
  f.setPixelSize(15);
  g.setFont(f);
  const QFontMetrics fm(f);
  auto text = [&](int x, int y, const char* s) {
    const QString q = QString::fromUtf8(s);
    g.drawText(x, y, q);
    const QRect r = fm.tightBoundingRect(q).translated(x, y);
    p.texts.push_back(QRect(r.topLeft() * scale, r.size() * scale));
  };
  text(40, 40, "Сколько функций управления выделял Анри Файоль?");
  const char* options[] = {"Три", "Четыре", "Пять", "Семь"};
  for (int i = 0; i < 4; ++i) {
    g.drawEllipse(QRectF(44, 60 + 28 * i, 13, 13));
    p.controls.push_back(QRect(44 * scale, (60 + 28 * i) * scale, 14 * scale, 14 * scale));
    text(66, 72 + 28 * i, options[i]);
  }
  g.drawLine(40, 190, 660, 190);           // a rule
  g.drawRect(40, 210, 300, 60);            // an empty frame
  g.fillRect(400, 210, 14, 14, ink);       // an icon
  return p;
}

bool covers(const QRect& place, const QRect& ink) { return place.contains(ink); }

TEST(UnreadText, RowsOfLettersOutsideTheReadWordsAreFound) {
  struct Case {
    int scale;
    bool dark;
  };
  for (const auto& c : {Case{1, false}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(std::to_string(c.scale) + (c.dark ? " dark" : " light"));
    const Page p = page(c.scale, c.dark);
    // Everything read: nothing to look at again, and the radio buttons are seen as controls.
    std::vector<QRect> controls;
    EXPECT_TRUE(unread_text_regions(p.img, p.texts, c.scale, 40, &controls).empty());
    for (const QRect& r : p.controls)
      EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [&](const QRect& k) { return r.contains(k.center()); }));
    // The question read, the options lost: one place for each option, around its row only and
    // without its radio button, which is a control in front of it.
    controls.clear();
    const auto places = unread_text_regions(p.img, {p.texts[0]}, c.scale, 40, &controls);
    ASSERT_EQ(places.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(covers(places[i], p.texts[i + 1])) << i;
      EXPECT_FALSE(places[i].intersects(p.texts[0])) << i;
      EXPECT_FALSE(places[i].intersects(p.controls[i].adjusted(0, 0, -2 * c.scale, 0))) << i;
      EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [&](const QRect& k) { return p.controls[i].contains(k.center()); })) << i;
      for (size_t j = 1; j < p.texts.size(); ++j)
        if (j != i + 1) EXPECT_FALSE(places[i].intersects(p.texts[j])) << i << " and " << j;
    }
    // Only one option lost.
    std::vector<QRect> read = p.texts;
    read.erase(read.begin() + 3);
    const auto one = unread_text_regions(p.img, read, c.scale);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(covers(one[0], p.texts[3]));
  }
}

// Small print: lines four pixels apart. A place's margin stops at the neighbouring line's ink, or
// reading it as one block takes a sliver of that line into the place's words (and their boxes).
TEST(UnreadText, MarginsStopShortOfTheNeighbouringLines) {
  test::offscreen_gui();
  QImage img(300, 120, QImage::Format_RGB888);
  img.fill(Qt::white);
  QPainter g(&img);
  g.setPen(QColor(51, 51, 51));
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  g.setFont(f);
  const QFontMetrics fm(f);
  std::vector<QRect> ink;
  const char* rows[] = {"Семь уровней", "Десять уровней", "Пять уровней"};
  for (int i = 0; i < 3; ++i) {
    const QString q = QString::fromUtf8(rows[i]);
    g.drawText(30, 30 + 17 * i, q);
    ink.push_back(fm.tightBoundingRect(q).translated(30, 30 + 17 * i));
  }
  g.end();
  const auto places = unread_text_regions(img, {}, 1.0);
  ASSERT_EQ(places.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(covers(places[i], ink[i])) << i;
    for (size_t j = 0; j < 3; ++j)
      if (j != i) EXPECT_FALSE(places[i].intersects(ink[j])) << i << " and " << j;
  }
}

TEST(UnreadText, AtMostTheLargestPlacesInReadingOrder) {
  const Page p = page(1, false);
  const auto places = unread_text_regions(p.img, {}, 1.0, 2);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_TRUE(covers(places[0], p.texts[0]));  // the question, the widest row
  EXPECT_TRUE(covers(places[1], p.texts[2]));  // then «Четыре»
  EXPECT_TRUE(unread_text_regions(QImage(), {}, 1.0).empty());
}

}  // namespace
}  // namespace orvik
