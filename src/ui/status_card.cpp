/*
 * Lays out the status card and paints it from a prepared image. show() measures each text, notes
 * the boxes and texts while moving down the card, and learns the height only at the end. It then
 * renders background, boxes and texts into frame_. paintEvent copies that image and, in the
 * working state, adds the arc that a timer turns. Each show() rebuilds this state from scratch, so
 * a changed configuration or balance appears only with the next call.
 */
#include "ui/status_card.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/log.h"
#include "app/paths.h"
#include "app/utf8.h"
#include "model/settings.h"
#include "ui/account_balance.h"
#include "ui/gfx.h"
#include "app/hotkey_text.h"
#include "ui/look.h"
#include "ui/status_text.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "да" has four bytes and gives
// 2.
size_t code_points(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A text laid out the way the card places it: wrapped at word boundaries (a word longer than
// the width is broken inside), "\n" starting a new line. Returns the drawn size.
QSizeF lay_out(QTextLayout& layout, const QString& text, const QFont& font, double wrap) {
  QString t = text;
  // QTextLayout does not break lines at "\n", but it does at the Unicode line separator.
  t.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout.setText(t);
  layout.setFont(font);
  QTextOption opt;
  opt.setWrapMode(wrap > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(opt);
  layout.beginLayout();
  double y = 0, w = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(wrap > 0 ? wrap : 1e6);  // unwrapped text still needs a line width to lay out
    line.setPosition(QPointF(0, y));
    y += line.height();
    // The natural width is that of the text itself, not of the wrap limit, so anchoring and chip
    // widths can build on it.
    w = std::max(w, line.naturalTextWidth());
  }
  layout.endLayout();
  return {w, y};
}

QSizeF measure(const std::string& text, const QFont& font, double wrap = 0) {
  QTextLayout layout;
  return lay_out(layout, to_qstring(text), font, wrap);
}

double advance(const std::string& text, const QFont& font) { return measure(text, font).width(); }

enum class Anchor { TopLeft, LeftMiddle, RightMiddle };

struct PendingText {
  std::string text;
  QFont font;
  QColor color;
  QPointF top_left;
  double wrap;
};

}  // namespace



StatusCard::StatusCard(ConfigPtr cfg, QWidget* win)
    : QWidget(win), width_(px(440)), head_height_(px(58)), cfg_(std::move(cfg)), win_(win), rounded_(!IS_MAC),
      balance_(account_balance) {
  // Promises Qt that paintEvent covers the whole widget, so no background is cleared first. Any
  // path through paintEvent has to fill the full rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(width_, height_);
  if (auto path = resource({"logo.png"})) {
    QImage img(to_qstring(*path));
    // Scaled once here. If the file is missing or unreadable, logo_ stays null and background()
    // leaves out the ring and the logo.
    if (!img.isNull()) logo_ = lanczos_resize(to_rgba(img), px(36), px(36));
  }
  anim_ = new QTimer(this);
  anim_->setInterval(70);
  connect(anim_, &QTimer::timeout, this, [this] { spin_step(); });
}

bool StatusCard::spinning() const { return anim_->isActive(); }

// Works in two passes: first everything is measured and placed, then it is drawn, because the
// background needs the final height. y is the running lower edge, and an empty caption, title,
// body or chip list takes no space.
void StatusCard::show(CardState state, const std::string& title, const std::string& body,
                      const std::vector<std::string>& chips, const std::string& caption, bool big) {
  // The former card's spinner is stopped before its state is cleared; only the working state
  // starts it again below.
  anim_->stop();
  arc_.reset();
  texts_.clear();
  items_.clear();
  state_ = state;
  title_ = title;
  body_ = body;

  const CardStyle style = card_style(state);
  const std::string label = style.pill;
  const QColor colour = color(style.colour);
  std::vector<PendingText> draws;
  // Measures a text, turns its anchor into a top-left corner and queues it for the drawing pass,
  // since frame_ does not have its new size yet. The same rectangle is recorded in texts_ and
  // returned, so callers can continue below it.
  auto put = [&](const std::string& text, const QFont& font, const QColor& c, QPointF at, Anchor anchor,
                 double wrap = 0) {
    const QSizeF size = measure(text, font, wrap);
    QPointF tl = at;
    if (anchor == Anchor::LeftMiddle) tl = {at.x(), at.y() - size.height() / 2};
    if (anchor == Anchor::RightMiddle) tl = {at.x() - size.width(), at.y() - size.height() / 2};
    draws.push_back({text, font, c, tl, wrap});
    texts_.push_back({text, QRectF(tl, size), c, font});
    return QRectF(tl, size);
  };

  const int pad = px(18);
  double y = head_height_ + px(14);
  const double wrap = width_ - 2 * pad;

  if (!caption.empty()) {
    put(caption, ui_font(-2, true), colour, {double(pad), y}, Anchor::TopLeft);
    y += 20;
  }
  if (!title.empty()) {
    const QRectF r = big ? put(title, ui_font(5, true), QColor("#ffffff"), {double(pad), y}, Anchor::TopLeft, wrap)
                         : put(title, ui_font(1, true), color(BRAND_TEXT), {double(pad), y}, Anchor::TopLeft, wrap);
    y = r.bottom() + 8;
  }
  if (!body.empty()) {
    const QRectF r = put(body, ui_font(0), color(big ? BRAND_MUTED : BRAND_TEXT), {double(pad), y}, Anchor::TopLeft, wrap);
    y = r.bottom() + 10;
  }
  if (!chips.empty()) {
    const QFont f = ui_font(-2);
    const int ch = px(24);
    double x = pad;
    for (std::string text : chips) {
      // Shortening to 33 and adding the ellipsis gives no more than the 34 that pass uncut.
      if (code_points(text) > 34) text = utf8::cut(text, 33) + "…";
      const std::string shown = "📚 " + text;
      // The 20 extra pixels are the 10 of padding on each side; the text is placed at x + 10
      // accordingly.
      const double width = std::ceil(advance(shown, f)) + 20;
      if (x + width > width_ - pad) {
        x = pad;
        y += ch + 6;
      }
      items_.push_back({Item::Chip, QRectF(x, y, width, ch), QColor()});
      put(shown, f, color(BRAND_ACCENT2), {x + 10, y + ch / 2}, Anchor::LeftMiddle);
      x += width + 6;
    }
    // The loop adds height only when a row wraps, so the last row is added here.
    y += ch + 10;
  }
  y += px(4);
  items_.push_back({Item::Separator, QRectF(0, y, width_, 0), color(CARD_LINE)});
  y += px(10);

  {
    const QFont key_font = ui_font(-2, true), label_font = ui_font(-2);
    const double line_h = QFontMetricsF(key_font).lineSpacing() + px(4);
    double x = pad;
    const std::pair<const char*, std::pair<const char*, const char*>> legend[] = {
        {"решить", {"hotkey_solve", "<f8>"}},
        {"настройки", {"hotkey_panel", "<f9>"}},
        {"скрыть", {"hotkey_status", "<f6>"}},
        {"неверно", {"hotkey_wrong", "<f5>"}},
    };
    for (const auto& [what, key] : legend) {
      // Read at every call, so a changed hotkey shows up with the next card.
      const std::string key_text = hk_label(cfg_->str(key.first, key.second));
      const double kw = advance(key_text, key_font);
      const double entry = kw + px(4) + advance(what, label_font);
      // An entry that is first on its row never wraps: it would only leave an empty row behind.
      if (x > pad && x + entry > width_ - pad) {
        x = pad;
        y += line_h;
      }
      put(key_text, key_font, color(BRAND_ACCENT), {x, y}, Anchor::TopLeft);
      put(what, label_font, color(BRAND_MUTED), {x + kw + px(4), y}, Anchor::TopLeft);
      x += entry + px(16);
    }
    y += line_h;
  }
  // The height is settled here. What follows has fixed places inside the header and must not need
  // more room.
  height_ = static_cast<int>(y + px(6));

  put(APP_NAME, ui_font(2, true), QColor("#ffffff"), {double(px(70)), double(px(15))}, Anchor::TopLeft);
  // The balance is asked for only with the hosted service; without a value the site's address
  // takes the line.
  const std::optional<long long> balance = is_orvik(*cfg_) ? balance_() : std::nullopt;
  if (balance) {
    const std::string line =
        "💎 " + std::to_string(*balance) + " " + plural_ru(*balance, "запрос", "запроса", "запросов");
    put(line, ui_font(-2, true), color(BRAND_LAMP), {double(px(70)), double(px(36))}, Anchor::TopLeft);
  } else {
    put(APP_SITE, ui_font(-3), color(BRAND_ACCENT2), {double(px(70)), double(px(36))}, Anchor::TopLeft);
  }

  const QFont pill_font = ui_font(-2, true);
  // The text ends 12 pixels before the pill's right edge. At scale 1 the extra 30 therefore leave
  // 18 on the left for the dot, which ends at 16. The extra 40 leave 28 for the arc, which ends at
  // 22.
  const int pw = static_cast<int>(std::ceil(advance(label, pill_font))) + (state == CardState::Work ? px(40) : px(30));
  const int pill_x = width_ - pw - px(16), pill_y = px(18), pill_h = px(24);
  // background() draws the boxes from items_, so the pill has to be added before that call.
  items_.push_back({Item::Pill, QRectF(pill_x, pill_y, pw, pill_h), colour});
  put(label, pill_font, colour, {double(pill_x + pw - px(12)), pill_y + pill_h / 2.0}, Anchor::RightMiddle);

  // Everything but the spinner goes into one image.
  frame_ = background(height_);
  {
    QPainter p(&frame_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const auto& d : draws) {
      QTextLayout layout;
      // The same routine and wrap width as in measuring, so the lines break exactly where the
      // layout expected them.
      lay_out(layout, to_qstring(d.text), d.font, d.wrap);
      p.setPen(d.color);
      layout.draw(&p, d.top_left);
    }
    if (state == CardState::Work) {
      arc_ = QRectF(pill_x + px(8), pill_y + px(5), px(22) - px(8), px(19) - px(5));
      arc_color_ = colour;
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(QRectF(pill_x + px(10), pill_y + px(9), px(16) - px(10), px(15) - px(9)));
    }
  }
  if (arc_) {
    spin_ = 0;
    anim_->start();
  }
  // The card and its window are resized together; otherwise a taller card would be cut off by the
  // window.
  setFixedSize(width_, height_);
  if (win_) win_->setFixedSize(width_, height_);
  update();
}

// Paints from back to front: the body gradient, the header with its beam and stars, the dividing
// line, the logo, then the boxes in items_. The texts are not included; show() draws them on top
// of the returned image.
QImage StatusCard::background(int h) const {
  QImage img = to_rgba(gfx_gradient(width_, h, "#0d2a5e", "#081c45"));
  composite(img, gfx_gradient(width_, head_height_, "#0d2d6b", "#0e6f96", true), 0, 0);
  img = gfx_beam(std::move(img), QPoint(width_ - px(120), px(24)), 0.55, width_ - px(150), 70, px(9));
  gfx_stars(img, 12, 7, Area{px(60), 4, width_ - px(140), head_height_ - 6});
  QPainter p(&img);
  p.fillRect(QRect(0, head_height_, width_, 1), color(BRAND_ACCENT, 110));
  if (!logo_.isNull()) {
    const int d = px(44);
    QImage ring = blank_rgba(d, d);
    {
      QPainter rp(&ring);
      rp.setRenderHint(QPainter::Antialiasing);
      rp.setPen(Qt::NoPen);
      rp.setBrush(color(BRAND_ACCENT2, 60));
      rp.drawEllipse(QRectF(0, 0, d, d));
    }
    p.drawImage(px(16), px(7), ring);
    p.drawImage(px(20), px(11), logo_);
  }
  for (const auto& it : items_) {
    const int x = static_cast<int>(it.box.x()), y = static_cast<int>(it.box.y());
    const int w = static_cast<int>(it.box.width()), hh = static_cast<int>(it.box.height());
    switch (it.kind) {
      case Item::Chip:
        p.drawImage(x, y, gfx_pill(w, hh, QColor("#123a6e"), color(CARD_LINE), std::nullopt));
        break;
      case Item::Pill: {
        QColor outline = it.color;
        outline.setAlpha(200);
        p.drawImage(x, y, gfx_pill(w, hh, QColor(0x0a, 0x1c, 0x3b, 230), outline, std::nullopt));
        break;
      }
      case Item::Separator:
        p.fillRect(QRect(px(18), y, width_ - 2 * px(18) + 1, 1), color(CARD_LINE));
        break;
    }
  }
  // The painter must release the image before it is moved away or flattened.
  p.end();
  if (rounded_)
    return gfx_round(std::move(img), px(16), color(IS_WIN ? KEY_COLOR : BRAND_BG), IS_WIN, color(BRAND_ACCENT, 150));
  return flatten(img);
}

void StatusCard::spin_step() {
  // Without an arc there is nothing to turn, so the timer stops itself.
  if (!arc_) {
    anim_->stop();
    return;
  }
  // With 30 degrees every 70 ms a full turn takes 12 steps, about 840 ms.
  spin_ = (spin_ + 30) % 360;
  update();
}

void StatusCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Before the first show() there is no image yet, and the opaque attribute still demands a filled
  // rectangle.
  if (frame_.isNull()) {
    p.fillRect(rect(), color(BRAND_BG));
    return;
  }
  p.drawImage(0, 0, frame_);
  if (arc_) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(arc_color_, std::max(2, px(2)));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree; 270 degrees leave a quarter of the circle
    // open.
    p.drawArc(*arc_, spin_ * 16, 270 * 16);
  }
}

// Grabbing renders through paintEvent, so a running spinner is included at its current angle.
QImage StatusCard::snapshot() { return grab().toImage(); }

}  // namespace orvik
