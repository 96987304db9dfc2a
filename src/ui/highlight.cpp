#include "ui/highlight.h"

#include <QString>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/clock.h"

namespace orvik {

const std::vector<std::string> MARK_COLORS = {
    "#3fd8e0 орвик",   "#ffd970 фонарь",     "#00d26a зелёный", "#22c55e салатовый", "#3b82f6 синий",
    "#06b6d4 голубой", "#a855f7 фиолетовый", "#ec4899 розовый", "#ef4444 красный",   "#f97316 оранжевый",
    "#facc15 жёлтый",  "#ffffff белый",      "#9ca3af серый",
};
const std::vector<std::string> MARK_STYLES = {"рамка + линия", "рамка", "линия", "заливка"};

namespace {

std::optional<double> number(const Config& cfg, const std::string& key) {
  const json v = cfg.value(key);
  if (v.is_null()) return std::nullopt;
  try {
    const double d = json_real(v);
    if (std::isnan(d)) return std::nullopt;
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool six_hex(const std::string& s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

Rgb mark_rgb(const Config& cfg) {
  std::string word = cfg.str("mark_color", MARK);
  const auto b = word.find_first_not_of(" \t\r\n\f\v");
  word = b == std::string::npos ? "" : word.substr(b);
  word = word.substr(0, word.find_first_of(" \t\r\n\f\v"));
  std::string digits = word.rfind('#', 0) == 0 ? word.substr(1) : word;
  if (!six_hex(digits)) digits = std::string(MARK).substr(1);
  Rgb c = parse_rgb(digits);
  const double k = number(cfg, "mark_brightness").value_or(1.0);
  for (int& ch : c) {
    double v = ch;
    if (k <= 1) v *= std::max(k, 0.05);
    else v += (255 - v) * std::min(k - 1, 1.0);
    ch = static_cast<int>(std::clamp(v, 0.0, 255.0));
  }
  return c;
}

std::string mark_hex(const Config& cfg) {
  const Rgb c = mark_rgb(cfg);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

double mark_opacity(const Config& cfg) { return std::clamp(number(cfg, "mark_opacity").value_or(0.9), 0.1, 1.0); }

std::vector<MarkShape> mark_shapes(const std::vector<DesktopBox>& boxes, const Config& cfg) {
  const double wr = number(cfg, "mark_width").value_or(3);
  const int wd = std::max(1, static_cast<int>(std::clamp(std::trunc(wr), -1e6, 1e6)));
  const std::string style = cfg.str("mark_style", "рамка + линия");
  const bool frame = style == "рамка" || style == "рамка + линия";
  const bool line = style == "линия" || style == "рамка + линия";
  std::vector<MarkShape> out;
  for (const auto& [x1, y1, x2, y2] : boxes) {
    const int l = x1 - 6, t = y1 - 4, r = x2 + 6, b = y2 + 4;
    if (style == "заливка") {
      out.push_back({l, t, r - l, b - t, true});
      continue;
    }
    if (frame) {
      out.push_back({l, t, r - l, wd, false});
      out.push_back({l, b - wd, r - l, wd, false});
      out.push_back({l, t, wd, b - t, false});
      out.push_back({r - wd, t, wd, b - t, false});
    }
    if (line) out.push_back({x1, b + 3, std::max(1, x2 - x1), wd + 1, false});
  }
  return out;
}

QWidget* make_mark_window(const MarkShape& s, const std::string& hex, double opacity) {
  // Every flag is in place before the first show: Qt gives an input-transparent window an empty
  // X input shape when it is created, so clicks go to whatever lies beneath (the test page,
  // or our own click action) even where the fill style covers the answer.
  auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                     Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                     Qt::WindowDoesNotAcceptFocus);
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Its own style sheet, so the application's theme cannot repaint it.
  w->setStyleSheet(QStringLiteral("background-color: %1;").arg(QString::fromStdString(hex)));
  w->setAutoFillBackground(true);
  w->setGeometry(s.x, s.y, s.w, s.h);
  w->setWindowOpacity(s.fill ? opacity * 0.35 : opacity);
  w->show();
  w->raise();
  return w;
}

void hide_marks(std::vector<QPointer<QWidget>>& wins, QTimer*& job, HighlightPresence* presence) {
  if (job) {
    job->stop();
    job->deleteLater();  // may be the timer whose timeout is calling us
    job = nullptr;
  }
  bool went = false;
  for (auto& w : wins)
    if (w) {
      delete w.data();
      went = true;
    }
  wins.clear();
  if (went && presence) presence->gone(steady_clock().now());
}

void show_marks(std::vector<QPointer<QWidget>>& wins, QTimer*& job, QObject* owner,
                const std::vector<DesktopBox>& boxes, const Config& cfg, bool preview,
                HighlightPresence* presence) {
  hide_marks(wins, job, presence);
  if (boxes.empty()) return;
  if (!preview) {
    const std::string on = QString::fromStdString(cfg.str("highlight_enabled", "True")).toLower().toStdString();
    if (on != "1" && on != "true" && on != "да") return;
  }
  const std::string hex = mark_hex(cfg);
  const double op = mark_opacity(cfg);
  for (const auto& s : mark_shapes(boxes, cfg)) wins.emplace_back(make_mark_window(s, hex, op));
  if (presence && !wins.empty()) presence->shown();

  const json secs_v = cfg.value("highlight_seconds", 8);
  double seconds = 8;
  try {
    seconds = json_real(secs_v);
  } catch (const std::exception&) {
  }
  if (seconds > 0 && std::isfinite(seconds)) {
    job = new QTimer(owner);
    job->setSingleShot(true);
    QTimer* self = job;
    QObject::connect(job, &QTimer::timeout, owner, [&wins, &job, self, presence] {
      if (job == self) hide_marks(wins, job, presence);
    });
    job->start(static_cast<int>(std::min(seconds * 1000, 2e9)));
  }
}

json preview_cfg(const json& snapshot, const json& fields) {
  json cfg = snapshot.is_object() ? snapshot : json::object();
  for (const char* key : {"mark_color", "mark_brightness", "mark_opacity", "mark_width", "mark_style", "highlight_seconds"})
    if (fields.is_object() && fields.contains(key)) cfg[key] = fields[key];
  double s = 0;
  try {
    s = json_real(cfg.value("highlight_seconds", json(3)));
  } catch (const std::exception&) {
    s = 0;
  }
  if (std::isnan(s) || s == 0) s = 3;
  s = std::min(s, 4.0);
  // A negative value would keep the preview forever; it means "the default" as well.
  if (s <= 0) s = 3;
  cfg["highlight_seconds"] = s;
  return cfg;
}

DesktopBox preview_box(QPoint p) { return {p.x() + 250, p.y() + 30, p.x() + 670, p.y() + 56}; }

}  // namespace orvik
