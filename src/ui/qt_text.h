#pragma once
// Helpers every window uses: our UTF-8 strings as Qt text, and a plain label.
#include <QFont>
#include <QLabel>
#include <QString>
#include <string>

namespace orvik {

inline QString to_qstring(const std::string& s) { return QString::fromStdString(s); }

// A label of `text` in colour `fg` ("#rrggbb") and `font`, on a transparent background.
inline QLabel* transparent_label(QWidget* parent, const std::string& text, const char* fg, const QFont& font) {
  auto* l = new QLabel(to_qstring(text), parent);
  l->setFont(font);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(fg));
  return l;
}

}  // namespace orvik
