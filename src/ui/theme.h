#pragma once
// The colour theme of the toolkit's standard widgets, and the program's logos.
#include <QImage>
#include <QString>

class QApplication;
class QWidget;

namespace orvik {

struct Logos {
  QImage logo;        // assets/logo.png as loaded (also every window's icon)
  QImage logo_small;  // assets/logo_small.png at half size
};

// Sets the flat style, the palette, the style sheet and the window icon of every window made
// afterwards. Runs once, before the first window. A missing logo is logged and left out.
void setup_theme(QApplication& app);
// The logos loaded by setup_theme (null images before it ran or when missing).
const Logos& theme_logos();

// The application's style sheet (exposed for tests).
QString theme_style_sheet();

// Gives a standard widget one of the theme's named looks: "Head" (label), "Quiet" (button),
// "Field" (text field or drop-down field).
void set_look(QWidget* w, const char* look);

// Every second pixel of img in each direction.
QImage half_size(const QImage& img);

}  // namespace orvik
