#pragma once
// Mouse gestures of the status card: drag the window, double click to solve, right click for
// the settings panel.
#include <QObject>
#include <QPointF>
#include <functional>

#include "app/hotkey_text.h"

class QWidget;

namespace orvik {

// Whether a press is the card's "right click": button 3 elsewhere; on macOS also the secondary
// button reported as the middle one, and Control with the primary button.
bool is_panel_click(Qt::MouseButton button, Qt::KeyboardModifiers mods, Platform platform = THIS_PLATFORM);

class CardGestures : public QObject {
 public:
  struct Actions {
    std::function<void()> solve;         // double click with the primary button
    std::function<void()> toggle_panel;  // right click
  };
  // Watches `widget` (a child of `win`, or `win` itself) and moves `win` when dragged.
  // Owned by `widget`.
  CardGestures(QWidget* win, QWidget* widget, Actions actions, Platform platform = THIS_PLATFORM);

  bool eventFilter(QObject* obj, QEvent* ev) override;

 private:
  QWidget* win_;
  Actions actions_;
  Platform platform_;
  QPointF grab_;       // where the primary button went down, in window coordinates
  bool dragging_ = false;
};

}  // namespace orvik
