/*
 * Creates the Qt application once, through a function-local static.
 */
#include "support/offscreen.h"

#include <QGuiApplication>
#include <cstdlib>

namespace orvik::test {

void offscreen_gui() {
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps referring to argc and argv, so they must outlive this lambda.
    static int argc = 1;
    static char name[] = "orvik-test";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

}  // namespace orvik::test
