/*
 * Creates the process's one QApplication on first use and runs its event loop for tests; both
 * pumping helpers go through qt_app(), so either can be a test's first Qt call.
 */
#include "support/qt_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>

#include "support/xvfb.h"

namespace orvik::test {

QApplication& qt_app() {
  static QApplication* app = [] {
    ensure_xvfb();
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    // QApplication holds on to argc and argv by reference, so they must outlive this lambda.
    static int argc = 1;
    static char name[] = "orvik-tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

void pump_events(int ms) {
  qt_app();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool pump_until(const std::function<bool()>& pred, int timeout_ms) {
  qt_app();
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace orvik::test
