/*
 * Draws small controls and keeps them in step with a shared text variable. A press on the switch
 * or a swatch only writes to the variable; its change signal then comes back to the control's
 * observer, which updates the state and asks for a repaint, so writes from elsewhere take the same
 * path. The push button has no variable and calls its command directly, while the eliding label
 * recomputes its visible text from the stored one.
 */
#include "ui/controls.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/gfx.h"

namespace orvik {

namespace {

// Goes through QString so that Cyrillic is lowered too: "ДА" becomes "да", which a byte-wise
// conversion would miss.
std::string to_lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// Leading blanks are skipped: " #ff0000 red" gives "#ff0000". Empty or blank text gives "".
std::string first_word(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const auto e = s.find_first_of(ws, b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

// ---- TextVar ----

TextVar::TextVar(std::string text, QObject* parent) : QObject(parent), text_(std::move(text)) {}

// The text is stored before the signal goes out, so an observer that calls get() already sees the
// new value.
void TextVar::set(const std::string& text) {
  text_ = text;
  Q_EMIT changed(text_);
}

QMetaObject::Connection TextVar::observe(QObject* context, std::function<void(const std::string&)> fn) {
  return connect(this, &TextVar::changed, context, [fn = std::move(fn)](const std::string& t) { fn(t); });
}

// ---- PillButton ----

PillButton::Kind PillButton::kind_of(const std::string& kind) {
  if (kind == "sea") return {BRAND_ACCENT, BRAND_ACCENT2, "#061634", nullptr};
  if (kind == "ghost") return {"#13386d", "#1a4785", BRAND_TEXT, CARD_LINE};
  if (kind == "danger") return {"#3a1630", "#4d1c3c", ERR_RED, "#6b2346"};
  return {BRAND_LAMP, "#ffe49a", "#061634", nullptr};
}

PillButton::PillButton(QWidget* parent, const std::string& text, std::function<void()> command, const std::string& kind,
                       const std::string& bg, std::optional<int> width)
    : QWidget(parent), command_(std::move(command)) {
  const Kind k = kind_of(kind);
  const QFont font = ui_font(0, true);
  const QString label = QString::fromStdString(text);
  // Rounding the text width up keeps the last glyph from being cut; the extra px(36) is shared by
  // both sides because the label is centred.
  const int w = width ? px(*width) : static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(label))) + px(36);
  const int h = px(34);
  // A null outline means none and must not reach color().
  const std::optional<QColor> outline = k.outline ? std::optional<QColor>(color(k.outline)) : std::nullopt;
  auto render = [&](const char* fill) {
    QImage img = flatten(gfx_pill(w, h, color(fill), outline, color(bg)));
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(color(k.text));
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, label);
    return img;
  };
  normal_img_ = render(k.fill);
  hover_img_ = render(k.hover);
  setFixedSize(w, h);
  setCursor(Qt::PointingHandCursor);
  // Qt does not clear the background under this attribute, so paintEvent must cover every pixel.
  // It does: the images are opaque and exactly the widget's fixed size.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_Hover);
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, hover_ ? hover_img_ : normal_img_);
}

void PillButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void PillButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void PillButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && command_) command_();
}

// ---- Toggle ----

bool Toggle::is_on(const std::string& text) {
  const std::string t = to_lower(text);
  return t == "1" || t == "true" || t == "да";
}

Toggle::Toggle(QWidget* parent, TextVar& var, const std::string& bg) : QWidget(parent), var_(&var) {
  const int w = px(48), h = px(28), d = px(22);
  // The knob is drawn large and then reduced to d, which smooths its edge.
  QImage knob = blank_rgba(72, 72);
  {
    QPainter p(&knob);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(0, 0, 72, 72));
  }
  knob = lanczos_resize(knob, d, d);
  auto render = [&](const char* track, int knob_x) {
    QImage img = gfx_pill(w, h, color(track), std::nullopt, color(bg));
    composite(img, knob, knob_x, px(3));
    return flatten(img);
  };
  // Unscaled, the on position is 48 - 22 - 3 = 23, leaving the same 3 pixel gap on the right as
  // the off position leaves on the left.
  on_img_ = render(BRAND_ACCENT, px(23));
  off_img_ = render("#29466f", px(3));
  setFixedSize(w, h);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Read once here because observe() reports only later writes.
  on_ = is_on(var.get());
  var.observe(this, [this](const std::string& t) {
    on_ = is_on(t);
    update();
  });
}

void Toggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, on_ ? on_img_ : off_img_);
}

void Toggle::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !var_) return;
  // on_ is left alone here; the observer sets it from the written text. Both words must stay
  // readable by is_on(): "True" lowers to "true", and "False" matches nothing there.
  var_->set(on_ ? "False" : "True");
}

// ---- Swatches ----

Swatches::Swatches(QWidget* parent, TextVar& var, const std::vector<std::string>& colors, const std::string& bg)
    : QWidget(parent), var_(&var), S_(px(30)) {
  for (const auto& entry : colors) {
    const std::string hex = first_word(entry);
    colors_.push_back(hex);
    auto render = [&](bool ring) {
      // Drawn on a 90 pixel canvas and reduced to the cell. With a 30 pixel cell, the 60 pixel
      // disc ends up 20 wide with 5 to spare on each side.
      QImage img(90, 90, QImage::Format_ARGB32_Premultiplied);
      img.fill(color(bg));
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      if (ring) {
        p.setPen(QPen(Qt::white, 6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(6, 6, 78, 78));  // a 6 px ring whose outer edge is the box (3, 3, 86, 86)
      }
      p.setPen(Qt::NoPen);
      p.setBrush(color(hex));
      p.drawEllipse(QRectF(15, 15, 60, 60));
      // Painting must be finished before the image is read for resizing.
      p.end();
      return flatten(lanczos_resize(img, S_, S_));
    };
    plain_.push_back(render(false));
    sel_.push_back(render(true));
  }
  // An empty colour list still gets a width of 1.
  setFixedSize(std::max<int>(1, static_cast<int>(colors_.size()) * S_), S_);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  follow(var.get());
  var.observe(this, [this](const std::string& t) { follow(t); });
}

void Swatches::follow(const std::string& text) {
  // Only compares texts: whatever a user typed into a colour field is safe here.
  const std::string current = to_lower(first_word(text));
  // Cleared first, so a text that names no listed colour removes the ring. With duplicate colours
  // the first cell wins.
  selected_ = -1;
  if (!current.empty())
    for (size_t i = 0; i < colors_.size(); ++i)
      if (to_lower(colors_[i]) == current) {
        selected_ = static_cast<int>(i);
        break;
      }
  update();
}

void Swatches::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (size_t i = 0; i < colors_.size(); ++i)
    p.drawImage(static_cast<int>(i) * S_, 0, static_cast<int>(i) == selected_ ? sel_[i] : plain_[i]);
}

void Swatches::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !var_) return;
  // With 30 pixel cells, x = 65 gives cell 2. The range check below also covers an empty list,
  // where cell 0 does not exist.
  const int i = static_cast<int>(e->position().x()) / S_;
  if (i >= 0 && i < static_cast<int>(colors_.size())) var_->set(colors_[i]);
}

void ElidedLabel::set_full_text(const QString& text, const QString& whole) {
  full_ = text;
  whole_ = whole.isEmpty() ? text : whole;
  elide();
}

// Elides again from full_, not from the shortened text on display, so widening the label brings
// the hidden words back.
void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  elide();
}

void ElidedLabel::elide() {
  // Before the first layout pass the label has no width of its own yet: its cap stands in.
  const int room = std::min(width() > 1 ? width() : maximumWidth(), maximumWidth()) - 2 * margin();
  // Margins wider than the label would make the room negative, hence the floor of 0.
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(room, 0));
  setText(shown);
  // The tooltip is dropped only when the label shows all of whole_; a text that fits but was cut
  // from a longer one keeps it.
  setToolTip(shown == whole_ ? QString() : whole_);
}

}  // namespace orvik
