#pragma once
// Custom controls made of drawn images: a pill-shaped button, an on/off switch and a row of
// colour swatches, plus the observable text variable the latter two are bound to.
//
// Each control renders all of its images once, at construction, and afterwards only switches
// between them (hover, on/off, selection). Sizes are scaled with px() inside.
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/look.h"

namespace orvik {

// An observable text: holds a text, can be read and written, and tells its observers after
// every write (also when the text did not change).
class TextVar : public QObject {
  Q_OBJECT
 public:
  explicit TextVar(std::string text = "", QObject* parent = nullptr);
  const std::string& get() const { return text_; }
  void set(const std::string& text);
  // Calls fn(text) after every write for as long as `context` lives.
  QMetaObject::Connection observe(QObject* context, std::function<void(const std::string&)> fn);

 Q_SIGNALS:
  void changed(const std::string& text);

 private:
  std::string text_;
};

// A pill-shaped button that runs `command` when mouse button 1 goes down (not on release).
// Kinds: "accent" (yellow), "sea" (cyan), "ghost" (outlined), "danger" (red text). `bg` is the
// colour of the surface it sits on; `width` is in unscaled pixels (absent: text width + 36).
class PillButton : public QWidget {
 public:
  struct Kind {
    const char* fill;
    const char* hover;
    const char* text;
    const char* outline;  // nullptr: none
  };
  static Kind kind_of(const std::string& kind);  // unknown kinds are "accent"

  PillButton(QWidget* parent, const std::string& text, std::function<void()> command,
             const std::string& kind = "accent", const std::string& bg = BRAND_BG,
             std::optional<int> width = std::nullopt);

  bool hovered() const { return hover_; }
  const QImage& image(bool hover) const { return hover ? hover_img_ : normal_img_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  std::function<void()> command_;
  QImage normal_img_, hover_img_;
  bool hover_ = false;
};

// An on/off switch bound to `var`: on when the text, lower-cased, is "1", "true" or "да".
// A press writes "False" when on, else "True". Follows every write of the variable.
class Toggle : public QWidget {
 public:
  Toggle(QWidget* parent, TextVar& var, const std::string& bg = CARD);
  static bool is_on(const std::string& text);
  bool on() const { return on_; }
  const QImage& image(bool on) const { return on ? on_img_ : off_img_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QPointer<TextVar> var_;
  QImage on_img_, off_img_;
  bool on_ = false;
};

// A row of colour discs bound to `var`. Each entry of `colors` is "#rrggbb", optionally followed
// by a space and a name. A press on a cell writes its "#rrggbb"; the cell whose colour equals the
// first word of the variable's text (case-insensitive) shows a white ring.
class Swatches : public QWidget {
 public:
  Swatches(QWidget* parent, TextVar& var, const std::vector<std::string>& colors, const std::string& bg = CARD);
  // Index of the selected cell, or -1.
  int selected() const { return selected_; }
  int cell_size() const { return S_; }
  const QImage& image(int i, bool selected) const { return selected ? sel_[i] : plain_[i]; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void follow(const std::string& text);
  QPointer<TextVar> var_;
  std::vector<std::string> colors_;
  std::vector<QImage> plain_, sel_;
  int S_;
  int selected_ = -1;
};

// A one-line label that never grows past its width: a text that does not fit ends in "…", and
// the whole text is then its tooltip.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // Shows `text`; `whole` (when not empty) is the longer text it was cut from, for the tooltip.
  void set_full_text(const QString& text, const QString& whole = {});
  const QString& full_text() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void elide();
  QString full_, whole_;
};

}  // namespace orvik
