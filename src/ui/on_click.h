#pragma once
// Runs a function when mouse button 1 goes down on a widget (labels used as links).
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QWidget>
#include <functional>

namespace orvik {

class ClickFilter : public QObject {
 public:
  ClickFilter(QWidget* w, std::function<void()> fn) : QObject(w), fn_(std::move(fn)) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* ev) override {
    if (ev->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
      fn_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> fn_;
};

inline void on_click(QWidget* w, std::function<void()> fn) { new ClickFilter(w, std::move(fn)); }

}  // namespace orvik
