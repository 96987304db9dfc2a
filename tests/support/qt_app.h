#pragma once
// One QApplication per test process, on a private Xvfb.
#include <functional>

class QApplication;

namespace orvik::test {

QApplication& qt_app();

// Runs the Qt event loop for the given time.
void pump_events(int ms);

// Runs the event loop until pred() holds or timeout_ms passes; returns pred().
bool pump_until(const std::function<bool()>& pred, int timeout_ms);

}  // namespace orvik::test
