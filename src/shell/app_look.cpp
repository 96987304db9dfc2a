// The shell's part of the look: the theme at start-up and the card's mouse gestures.
#include <QApplication>

#include "shell/app_shell.h"
#include "ui/card_gestures.h"
#include "ui/theme.h"

namespace orvik {

void App::apply_theme() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) setup_theme(*app);
}

void App::make_draggable(QWidget* win, QWidget* widget) {
  new CardGestures(win, widget,
                   CardGestures::Actions{[this] { q->post("solve"); }, [this] { toggle_panel(); }});
}

}  // namespace orvik
