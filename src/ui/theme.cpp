/*
 * Gives the application its look at start-up: logos, the Fusion style, a palette, a font and a
 * style sheet. setup_theme loads the images into one file-level record, which theme_logos hands
 * out by reference, and then applies the rest to the application. A logo that cannot be found or
 * decoded is logged and skipped, and the set-up goes on. set_look works on single widgets, through
 * the property that the sheet's selectors test.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "app/log.h"
#include "app/paths.h"
#include "ui/look.h"

namespace orvik {

namespace {

Logos g_logos;

std::optional<QImage> load_logo(const std::string& name) {
  const auto path = resource({name});
  if (!path) {
    log("логотип не загружен: нет файла " + name);
    return std::nullopt;
  }
  // The reader's errorString tells why decoding failed, which a null image alone does not.
  QImageReader reader(QString::fromStdString(*path));
  QImage img = reader.read();
  if (img.isNull()) {
    log("логотип не загружен: " + reader.errorString().toStdString());
    return std::nullopt;
  }
  return img;
}

}  // namespace

QImage half_size(const QImage& img) {
  // On a palette image setPixel expects a colour index, so both images use a 32-bit format in
  // which pixel values are colours.
  const QImage src = img.convertToFormat(QImage::Format_ARGB32);
  // Rounding up keeps the last column and row of an odd size: width 5 gives 3, read from source
  // columns 0, 2 and 4, so 2 * x never leaves the image.
  QImage out((src.width() + 1) / 2, (src.height() + 1) / 2, QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, src.pixel(2 * x, 2 * y));
  return out;
}

// Upper-case words in the template are placeholders for the colours listed below it. A drop-down
// that is not editable gets selection colours equal to its normal ones, so its shown value does
// not look selected.
QString theme_style_sheet() {
  QString css = QStringLiteral(R"(
QFrame { background-color: BG; }
QLabel { background-color: BG; color: TEXT; }
QLabel[look="Head"] { color: ACCENT; font-weight: bold; }
QPushButton { background-color: ACCENT; color: BG; font-weight: bold; border: none; padding: 4px 10px; }
QPushButton:hover, QPushButton:pressed { background-color: ACCENT2; }
QPushButton[look="Quiet"] { background-color: BG2; color: TEXT; }
QPushButton[look="Quiet"]:hover { background-color: LINE; }
QLineEdit { background-color: BG2; color: TEXT; border: 1px solid LINE;
            selection-background-color: ACCENT; selection-color: BG; }
QLineEdit:focus { border-color: ACCENT; }
QComboBox { background-color: BG2; color: TEXT; border: 1px solid LINE; padding: 2px 4px;
            selection-background-color: ACCENT; selection-color: BG; }
QComboBox:focus { border-color: ACCENT; }
QComboBox:!editable { selection-background-color: BG2; selection-color: TEXT; }
QComboBox QAbstractItemView { background-color: BG2; color: TEXT; border: 1px solid LINE;
            selection-background-color: ACCENT; selection-color: BG; }
QMenu { background-color: BG2; color: TEXT; border: 1px solid LINE; }
QMenu::item:selected { background-color: ACCENT; color: BG; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { background-color: LINE; color: LINE; border: none; max-height: 1px; }
QLineEdit[look="Field"] { background-color: #0a2147; color: #ffffff; padding: 6px; border: 1px solid CARD_LINE; }
QLineEdit[look="Field"]:focus { border-color: ACCENT; }
QComboBox[look="Field"] { background-color: #0a2147; color: #ffffff; padding: 5px; border: 1px solid CARD_LINE;
            selection-background-color: #0a2147; selection-color: #ffffff; }
QComboBox[look="Field"]:focus { border-color: ACCENT; }
QComboBox::down-arrow { image: url(:/orvik/arrow_down.png); width: 10px; height: 6px; }
)");
  // Longer names first, so BG does not eat the front of BG2.
  const std::pair<const char*, const char*> names[] = {
      {"CARD_LINE", CARD_LINE}, {"ACCENT2", BRAND_ACCENT2}, {"ACCENT", BRAND_ACCENT}, {"MUTED", BRAND_MUTED},
      {"LINE", BRAND_LINE},     {"TEXT", BRAND_TEXT},       {"BG2", BRAND_BG2},      {"BG", BRAND_BG},
  };
  // The replacement is plain text over the whole sheet, selectors included, in array order. It is
  // case-sensitive, so LINE leaves QLineEdit alone. CARD_LINE has to go before LINE, or it would
  // end up as CARD_ followed by a colour.
  for (const auto& [name, value] : names) css.replace(QLatin1String(name), QLatin1String(value));
  return css;
}

void setup_theme(QApplication& app) {
  if (auto img = load_logo("logo.png")) {
    g_logos.logo = *img;
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(*img)));
  }
  if (auto img = load_logo("logo_small.png")) g_logos.logo_small = half_size(*img);

  // The flat style draws edges from the palette's light, dark and mid colours.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QPalette pal;
  // setColor without a colour group writes the active, inactive and disabled groups alike, so
  // disabled widgets get these same palette colours.
  const auto set = [&pal](QPalette::ColorRole role, const char* c) { pal.setColor(role, color(c)); };
  set(QPalette::Window, BRAND_BG);
  set(QPalette::WindowText, BRAND_TEXT);
  set(QPalette::Base, BRAND_BG2);
  set(QPalette::AlternateBase, BRAND_BG2);
  set(QPalette::Text, BRAND_TEXT);
  set(QPalette::Button, BRAND_BG);
  set(QPalette::ButtonText, BRAND_TEXT);
  set(QPalette::Light, BRAND_LINE);
  set(QPalette::Midlight, BRAND_LINE);
  set(QPalette::Mid, BRAND_LINE);
  set(QPalette::Dark, BRAND_LINE);
  set(QPalette::Shadow, BRAND_LINE);
  set(QPalette::Highlight, BRAND_ACCENT);
  set(QPalette::HighlightedText, BRAND_BG);
  set(QPalette::ToolTipBase, BRAND_BG2);
  set(QPalette::ToolTipText, BRAND_TEXT);
  set(QPalette::PlaceholderText, BRAND_MUTED);
  set(QPalette::Link, BRAND_ACCENT2);
  // This comes after setStyle because switching styles can reset the application's palette.
  QApplication::setPalette(pal);
  QApplication::setFont(ui_font(0));
  app.setStyleSheet(theme_style_sheet());
}

const Logos& theme_logos() { return g_logos; }

void set_look(QWidget* w, const char* look) {
  // Changing the property does not by itself make the style sheet match its selectors again; the
  // unpolish and polish pair does. A look that no rule names leaves the widget with the general
  // rules for its type.
  w->setProperty("look", QString::fromLatin1(look));
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace orvik
