// The custom controls and the theme.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <cstdlib>

#include "app/paths.h"
#include "support/xvfb.h"
#include "ui/controls.h"
#include "ui/gfx.h"
#include "ui/highlight.h"
#include "ui/look.h"
#include "ui/scale.h"
#include "ui/theme.h"

using namespace orvik;

namespace {

// Delivers only a press, with no release, so the tests that use it show the controls acting on the
// press itself. sendEvent is synchronous: the handler has finished when this returns and the
// result can be checked on the next line. `at` is in the widget's own coordinates.
void press(QWidget* w, QPointF at, Qt::MouseButton b = Qt::LeftButton) {
  QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), b, b, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// grab() renders the widget without it having to be on screen. RGB32 drops the alpha channel, so
// pixels compare as plain opaque colours.
QImage shown(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Sets the global UI_SCALE for one block. The destructor puts back 1.0 rather than the previous
// value, so an inner Scale would also end the effect of an outer one.
struct Scale {
  explicit Scale(double s) { UI_SCALE = s; }
  ~Scale() { UI_SCALE = 1.0; }
};

}  // namespace

TEST(TextVarTest, ObserversSeeEveryWriteWhileTheyLive) {
  TextVar var("a");
  std::vector<std::string> seen;
  {
    QObject ctx;
    var.observe(&ctx, [&](const std::string& t) { seen.push_back(t); });
    var.set("b");
    // Writing an unchanged value still notifies, hence two "b" entries below. The initial "a" is
    // absent because observing does not replay the current value.
    var.set("b");
  }
  var.set("c");  // the observer's context is gone
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(var.get(), "c");
}

TEST(ToggleTest, ReadsAndWritesTheVariable) {
  TextVar var("True");
  Toggle t(nullptr, var);
  EXPECT_EQ(t.size(), QSize(px(48), px(28)));
  for (const char* on : {"True", "TRUE", "true", "1", "Да", "да"}) {
    var.set(on);
    EXPECT_TRUE(t.on()) << on;
  }
  // Anything outside the accepted spellings reads as off, even "yes", "on" and the empty string.
  for (const char* off : {"False", "0", "yes", "", "on"}) {
    var.set(off);
    EXPECT_FALSE(t.on()) << off;
  }
  // Starting from "1" shows that a press writes the fixed words "False" and "True" and does not
  // keep the spelling it found.
  var.set("1");
  press(&t, {5, 5});
  EXPECT_EQ(var.get(), "False");
  EXPECT_FALSE(t.on());
  press(&t, {5, 5});
  EXPECT_EQ(var.get(), "True");
  press(&t, {5, 5}, Qt::RightButton);
  EXPECT_EQ(var.get(), "True");
  // The knob sits right when on, left when off; the corners show the surface colour.
  const QImage on = t.image(true), off = t.image(false);
  EXPECT_EQ(on.pixelColor(px(36), px(14)), QColor(Qt::white));
  EXPECT_EQ(off.pixelColor(px(14), px(14)), QColor(Qt::white));
  EXPECT_EQ(on.pixelColor(px(8), px(14)), color(BRAND_ACCENT));
  EXPECT_EQ(off.pixelColor(px(40), px(14)), QColor("#29466f"));
  EXPECT_EQ(on.pixelColor(0, 0), color(CARD));
  EXPECT_EQ(shown(&t).pixelColor(px(36), px(14)), QColor(Qt::white));
}

TEST(SwatchesTest, SelectionFollowsTheFirstWord) {
  TextVar var("#3FD8E0");
  // Nine colours make a row of nine square cells, each S wide.
  std::vector<std::string> colours(MARK_COLORS.begin(), MARK_COLORS.begin() + 9);
  Swatches s(nullptr, var, colours);
  const int S = px(30);
  EXPECT_EQ(s.size(), QSize(9 * S, S));
  EXPECT_EQ(s.selected(), 0);
  // Matching ignores case and stops at the first word, so the text after the colour does not
  // matter.
  var.set("#3fd8e0 орвик");
  EXPECT_EQ(s.selected(), 0);
  var.set("  ");
  EXPECT_EQ(s.selected(), -1);
  var.set("#123456");
  EXPECT_EQ(s.selected(), -1);
  var.set("not a colour at all");
  EXPECT_EQ(s.selected(), -1);
  // The middle of the third cell: with S = 30 the press lands at x = 75, and 75 / 30 rounds down
  // to index 2.
  press(&s, {2.5 * S, S / 2.0});
  EXPECT_EQ(var.get(), "#00d26a");
  EXPECT_EQ(s.selected(), 2);
  // Selected cells wear a white ring; every cell shows its colour in the middle.
  EXPECT_EQ(s.image(2, false).pixelColor(S / 2, S / 2), QColor("#00d26a"));
  const QImage ring = s.image(2, true), plain = s.image(2, false);
  // Two pixels below the top edge is where the ring passes; the same point without selection must
  // stay close to the surface colour.
  EXPECT_GT(ring.pixelColor(S / 2, 2).lightness(), 200);
  const QColor edge = plain.pixelColor(S / 2, 2);  // the surface, give or take the filter's ringing
  // The tolerance of 3 is for the three channel differences added together, not for each one.
  EXPECT_LE(std::abs(edge.red() - 0x11) + std::abs(edge.green() - 0x30) + std::abs(edge.blue() - 0x6b), 3);
}

TEST(PillButtonTest, SizeHoverAndPress) {
  int runs = 0;
  {
    // The scale must be set before the button is built. The requested width of 150 then becomes
    // 150 x 1.5 = 225.
    Scale sc(1.5);
    PillButton b(nullptr, "Сохранить", [&] { ++runs; }, "accent", BRAND_BG, 150);
    EXPECT_EQ(b.width(), 225);
    EXPECT_EQ(b.height(), px(34));
  }
  PillButton b(nullptr, "Сохранить", [&] { ++runs; }, "ghost");
  // The advance is fractional and is rounded up. It must be measured in the same font as the
  // button's label, or the width check below fails.
  const int text_w = static_cast<int>(std::ceil(QFontMetricsF(ui_font(0, true)).horizontalAdvance("Сохранить")));
  EXPECT_EQ(b.width(), text_w + px(36));
  // Sampled near the top edge, where the label's letters do not reach, so the pixel is the fill.
  EXPECT_EQ(b.image(false).pixelColor(b.width() / 2, 3), QColor("#13386d"));
  EXPECT_EQ(b.image(true).pixelColor(b.width() / 2, 3), QColor("#1a4785"));
  EXPECT_EQ(b.image(false).pixelColor(0, 0), color(BRAND_BG));
  press(&b, {5, 5});
  EXPECT_EQ(runs, 1);
  press(&b, {5, 5}, Qt::RightButton);
  EXPECT_EQ(runs, 1);
  // The real pointer never moves here, so hovering is driven by hand-made enter and leave events.
  QEnterEvent enter({5, 5}, {5, 5}, {5, 5});
  QApplication::sendEvent(&b, &enter);
  EXPECT_TRUE(b.hovered());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&b, &leave);
  EXPECT_FALSE(b.hovered());
  EXPECT_EQ(PillButton::kind_of("sea").fill, std::string(BRAND_ACCENT));
  EXPECT_EQ(PillButton::kind_of("danger").text, std::string(ERR_RED));
  // An unknown kind falls back to a default look instead of failing.
  EXPECT_EQ(PillButton::kind_of("nonsense").fill, std::string(BRAND_LAMP));
}

TEST(ThemeTest, ColoursWidgetsAndLoadsLogos) {
  // The theme is applied to the whole application and stays in force for tests that run later in
  // this process.
  setup_theme(*qApp);
  ASSERT_FALSE(theme_logos().logo.isNull());
  ASSERT_FALSE(theme_logos().logo_small.isNull());
  const QImage small(QString::fromStdString(*resource({"logo_small.png"})));
  EXPECT_EQ(theme_logos().logo_small.size(), small.size() / 2);
  // Halving takes existing pixels here: (5, 7) in the small logo is exactly (10, 14) in the file,
  // with no blending of neighbours.
  EXPECT_EQ(theme_logos().logo_small.pixel(5, 7), small.convertToFormat(QImage::Format_ARGB32).pixel(10, 14));
  EXPECT_FALSE(QApplication::windowIcon().isNull());

  QWidget page;
  page.resize(300, 200);
  auto* label = new QLabel("Заголовок", &page);
  auto* head = new QLabel("Раздел", &page);
  set_look(head, "Head");
  auto* field = new QLineEdit(&page);
  set_look(field, "Field");
  auto* button = new QPushButton("Ок", &page);
  // Style sheet colours reach a palette only when the widget is polished, which normally happens
  // on first show. Nothing is shown here, and polishing the page does not polish its children, so
  // the loop below handles them one by one.
  page.ensurePolished();
  for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(head), static_cast<QWidget*>(field),
                     static_cast<QWidget*>(button)})
    w->ensurePolished();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), color(BRAND_TEXT));
  EXPECT_EQ(head->palette().color(QPalette::WindowText), color(BRAND_ACCENT));
  EXPECT_EQ(field->palette().color(QPalette::Base), QColor("#0a2147"));
  EXPECT_EQ(button->palette().color(QPalette::Button), color(BRAND_ACCENT));
  EXPECT_EQ(page.palette().color(QPalette::Window), color(BRAND_BG));
  EXPECT_FALSE(theme_style_sheet().contains("ACCENT"));  // every name was replaced by its colour
}

// The drop-down arrows, read-only and editable, plain and in the panel's field look, are drawn in
// the accent colour, never in the flat style's own grey.
TEST(ThemeTest, DropDownArrowsHaveTheAccentColour) {
  setup_theme(*qApp);
  // The empty string stands for a combo box with no look set.
  for (const char* look : {"", "Field"}) {
    for (bool editable : {false, true}) {
      QComboBox combo;
      combo.addItems({"ocr", "vision"});
      combo.setEditable(editable);
      if (*look) set_look(&combo, look);
      combo.resize(200, 34);
      combo.ensurePolished();
      const QImage img = combo.grab().toImage();
      // The arrow sits in the right quarter; count its accent and its grey pixels there.
      int accent = 0, grey = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() * 3 / 4; x < img.width(); ++x) {
          const QColor c = img.pixelColor(x, y);
          const QColor a = color(BRAND_ACCENT);
          // The summed channel difference may reach 59, which lets the arrow's softened edge
          // pixels count as accent.
          if (std::abs(c.red() - a.red()) + std::abs(c.green() - a.green()) + std::abs(c.blue() - a.blue()) < 60) ++accent;
          // Grey means almost no saturation at medium brightness; the limits on value leave out
          // near-black and near-white pixels.
          if (c.saturation() < 30 && c.value() > 90 && c.value() < 230) ++grey;
        }
      EXPECT_GE(accent, 6) << "look '" << look << "', editable " << editable;
      EXPECT_EQ(grey, 0) << "look '" << look << "', editable " << editable;
    }
  }
}

int main(int argc, char** argv) {
  // The X server has to be up before QApplication is constructed, because its constructor connects
  // to the display.
  orvik::test::ensure_xvfb();
  orvik::init_paths();
  // Read while QApplication starts, so it must be set first. With scaling off, a widget's
  // coordinates match the pixels of its grabbed image, which the colour checks rely on.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
