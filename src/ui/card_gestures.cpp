#include "ui/card_gestures.h"

#include <QMouseEvent>
#include <QWidget>

namespace orvik {

bool is_panel_click(Qt::MouseButton button, Qt::KeyboardModifiers mods, Platform platform) {
  if (platform == Platform::Mac)
    return button == Qt::RightButton || button == Qt::MiddleButton ||
           (button == Qt::LeftButton && (mods & Qt::ControlModifier));
  return button == Qt::RightButton;
}

CardGestures::CardGestures(QWidget* win, QWidget* widget, Actions actions, Platform platform)
    : QObject(widget), win_(win), actions_(std::move(actions)), platform_(platform) {
  widget->installEventFilter(this);
}

bool CardGestures::eventFilter(QObject* obj, QEvent* ev) {
  auto* w = qobject_cast<QWidget*>(obj);
  if (!w) return false;
  switch (ev->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(ev);
      if (is_panel_click(me->button(), me->modifiers(), platform_)) {
        dragging_ = false;
        if (actions_.toggle_panel) actions_.toggle_panel();
        return true;
      }
      if (me->button() == Qt::LeftButton) {
        grab_ = w->mapTo(win_, me->position().toPoint());
        dragging_ = true;
        return true;
      }
      return false;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(ev);
      if (dragging_ && (me->buttons() & Qt::LeftButton)) {
        // The point that was grabbed stays under the pointer.
        const QPointF at = me->globalPosition() - grab_;
        win_->move(at.toPoint());
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) dragging_ = false;
      return false;
    case QEvent::MouseButtonDblClick: {
      auto* me = static_cast<QMouseEvent*>(ev);
      // A quick second right press arrives as a double click instead of a press: it toggles the
      // panel all the same, or the panel would stay open (or shut) after two quick clicks.
      if (is_panel_click(me->button(), me->modifiers(), platform_)) {
        dragging_ = false;
        if (actions_.toggle_panel) actions_.toggle_panel();
        return true;
      }
      if (me->button() == Qt::LeftButton) {
        if (actions_.solve) actions_.solve();
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace orvik
