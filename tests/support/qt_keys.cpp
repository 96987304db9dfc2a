/*
 * Sends real key input to a Qt widget and waits until its effect has arrived. Focus counts as
 * given only when Qt and the X server agree. A tap counts as handled once an application-wide
 * event filter has seen the last key release.
 */
#include "support/qt_keys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>

#include "support/fake_keyboard.h"
#include "support/qt_app.h"
#include "support/x11_probe.h"

namespace orvik::test {

namespace {
// Notes when the application receives the release of one key code.
class ReleaseWatch : public QObject {
 public:
  explicit ReleaseWatch(unsigned code) : code_(code) { qApp->installEventFilter(this); }
  ~ReleaseWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* ev) override {
    if (ev->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(ev)->nativeScanCode() == code_) seen = true;
    // False passes the event on, so watching does not swallow the key.
    return false;
  }
  bool seen = false;

 private:
  unsigned code_;
};
}  // namespace

bool give_keyboard_focus(QWidget* w, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeout_ms) {
    w->window()->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    const auto has = [w] {
      return (QApplication::focusWidget() == w || w->hasFocus()) && x11_input_focus() == w->window()->winId();
    };
    // Each request gets up to 300 ms before it is repeated, so the last round can run somewhat
    // past timeout_ms.
    if (pump_until(has, 300)) return true;
  }
  return false;
}

bool tap_handled(FakeKeyboard& kb, const std::string& keysym, const std::vector<std::string>& mods, int timeout_ms) {
  // The release of the first modifier comes last; without modifiers, the key's own.
  ReleaseWatch watch(kb.keycode(mods.empty() ? keysym : mods.front()));
  kb.tap(keysym, mods);
  const bool ok = pump_until([&] { return watch.seen; }, timeout_ms);
  // Handles what the release itself queued before the caller looks at the result.
  QApplication::processEvents();
  return ok;
}

}  // namespace orvik::test
