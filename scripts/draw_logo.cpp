// Draws the program's logos into assets/: logo.png (256 × 256), logo_small.png (64 × 64) and the
// desktop icon orvik-solver.png (256 × 256). Run once when the artwork changes:
//   c++ -std=c++17 -fPIC scripts/draw_logo.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_logo
//   QT_QPA_PLATFORM=offscreen /tmp/draw_logo assets
// The mark: a cyan ring (the "O") on a deep-blue disc, crossed by a warm yellow tick, with a
// small spark above it; colours from the interface palette.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <cstdio>

static void draw_mark(QPainter& p, double s, bool plate) {
  p.setRenderHint(QPainter::Antialiasing);
  if (plate) {  // rounded square behind the disc, for the desktop icon
    QLinearGradient g(0, 0, s, s);
    g.setColorAt(0, QColor("#0d2d6b"));
    g.setColorAt(1, QColor("#061634"));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.22, s * 0.22);
  }
  const QPointF c(s / 2, s / 2);
  // Disc with a soft radial gradient from the header's teal to the card's navy.
  QRadialGradient disc(QPointF(s * 0.38, s * 0.32), s * 0.62);
  disc.setColorAt(0, QColor("#0e6f96"));
  disc.setColorAt(0.55, QColor("#0d2d6b"));
  disc.setColorAt(1, QColor("#081c45"));
  p.setPen(QPen(QColor("#74e6ec"), s * 0.018));
  p.setBrush(disc);
  const double rd = s * (plate ? 0.40 : 0.47);
  p.drawEllipse(c, rd, rd);
  // The "O": a thick cyan ring.
  const double rr = rd * 0.58;
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor("#3fd8e0"), rd * 0.17, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(c.x() - rr, c.y() - rr, 2 * rr, 2 * rr), 70 * 16, 290 * 16);
  // The tick, crossing the ring's open upper-right side.
  QPainterPath tick;
  tick.moveTo(c.x() - rr * 0.55, c.y() + rr * 0.02);
  tick.lineTo(c.x() - rr * 0.08, c.y() + rr * 0.50);
  tick.lineTo(c.x() + rr * 1.05, c.y() - rr * 0.80);
  p.setPen(QPen(QColor("#ffd970"), rd * 0.19, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(tick);
  // A four-pointed spark.
  const QPointF sp(c.x() + rr * 1.12, c.y() - rr * 1.22);
  const double a = rd * 0.16, b = rd * 0.045;
  QPainterPath star;
  star.moveTo(sp.x(), sp.y() - a);
  star.quadTo(sp.x() + b, sp.y() - b, sp.x() + a, sp.y());
  star.quadTo(sp.x() + b, sp.y() + b, sp.x(), sp.y() + a);
  star.quadTo(sp.x() - b, sp.y() + b, sp.x() - a, sp.y());
  star.quadTo(sp.x() - b, sp.y() - b, sp.x(), sp.y() - a);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#fff2c4"));
  p.drawPath(star);
}

static QImage render(int size, bool plate) {
  // Drawn at four times the size and scaled down smoothly.
  QImage big(size * 4, size * 4, QImage::Format_ARGB32_Premultiplied);
  big.fill(Qt::transparent);
  {
    QPainter p(&big);
    draw_mark(p, size * 4, plate);
  }
  return big.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32);
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? argv[1] : "assets";
  bool ok = render(256, false).save(dir + "/logo.png");
  ok = render(64, false).save(dir + "/logo_small.png") && ok;
  ok = render(256, true).save(dir + "/orvik-solver.png") && ok;
  std::puts(ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
