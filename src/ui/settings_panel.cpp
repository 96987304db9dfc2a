// The settings panel's window: sidebar, banner, page stack, footer, navigation and size fitting.
#include "ui/settings_panel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/log.h"
#include "app/paths.h"
#include "app/utf8.h"
#include "ui/shell_link.h"
#include "model/settings.h"
#include "platform/desktop.h"
#include "ui/gfx.h"
#include "ui/look.h"
#include "ui/theme.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {


// A plain child widget does not fill its own background by default, so the palette colour would
// stay invisible without the auto-fill flag.
void paint_bg(QWidget* w, const char* bg) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color(bg));
  w->setPalette(p);
}

QLabel* text_label(QWidget* parent, const std::string& text, const char* fg, const QFont& font, const char* bg) {
  auto* l = new QLabel(to_qstring(text), parent);
  l->setFont(font);
  l->setStyleSheet(QString("color: %1; background: %2;").arg(fg, bg));
  return l;
}

// Sends presses and hover changes of a sidebar entry's parts to the panel.
class NavFilter : public QObject {
 public:
  // The panel is the QObject parent and so deletes the filter. One filter serves all the watched
  // parts of an entry, which is why it carries the page key and ignores the watched object.
  NavFilter(SettingsPanel* p, std::string key) : QObject(p), p_(p), key_(std::move(key)) {}
  bool eventFilter(QObject*, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::MouseButtonPress:
        // A press that a label does not take travels up to the row, which has the same filter, so
        // one click can call show_page twice. It must stay harmless when repeated with the same
        // key.
        if (static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) p_->show_page(key_);
        break;
      case QEvent::Enter: p_->nav_hover(key_, true); break;
      case QEvent::Leave: p_->nav_hover(key_, false); break;
      default: break;
    }
    // False passes the event on, so the widgets still handle it themselves.
    return false;
  }

 private:
  SettingsPanel* p_;
  std::string key_;
};

}  // namespace

// The order here is the order of the sidebar entries and of the stacked pages. The keys tie
// everything together: pages_, nav_ and the shell's remembered page all use them, so a changed key
// must be changed wherever it is passed as text.
const std::vector<PageInfo>& PAGES() {
  static const std::vector<PageInfo> pages = {
      {"account", "👤", "Аккаунт", "Ключ из бота и запросы"},
      {"main", "⚙", "Основное", "Как решать и что показывать"},
      {"model", "🧠", "Модель", "Куда отправлять вопросы"},
      {"marks", "✨", "Подсветка", "Как выглядит правильный ответ"},
      {"kb", "📚", "Материалы", "Лекции, база ответов, память"},
      {"keys", "⌨", "Клавиши", "Распознавание и горячие клавиши"},
      {"about", "ℹ", "О программе", std::string("Орвик — ") + APP_TAGLINE},
  };
  return pages;
}

std::string start_page(const std::string& last, bool hosted) {
  if (!last.empty()) return last;
  return hosted ? "account" : "main";
}

// The order of the steps matters. The sidebar fills nav_ and the loop over PAGES() fills pages_
// before show_page looks into both. The page builders run before fit_size, which measures the
// finished pages. The banner labels must also exist by the time show_page writes their texts.
SettingsPanel::SettingsPanel(ShellLink& shell) : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), shell_(shell) {
  const int SW = px(214), MW = px(660), H = px(640);
  main_w_ = MW;
  setWindowTitle(to_qstring(std::string(APP_NAME) + " — настройки"));
  paint_bg(this, BRAND_BG);
  // Closing must not delete the panel by itself; closeEvent hands that step to the shell.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  side_ = new QWidget(this);
  side_->setFixedSize(SW, H);
  paint_bg(side_, SIDEBAR);
  row->addWidget(side_);
  main_ = new QWidget(this);
  main_->setFixedSize(MW, H);
  paint_bg(main_, BRAND_BG);
  row->addWidget(main_);
  build_sidebar(side_);

  // The main area's column lives in a widget of its own that may be taller than the main area:
  // on a short screen the banner and the pages keep their full heights and the main area cuts
  // off the bottom, so the footer is what loses height. Nothing scrolls.
  content_ = new QWidget(main_);
  content_->setFixedSize(MW, H);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  banner_ = new QLabel(content_);
  banner_->setObjectName("banner");
  banner_->setFixedHeight(px(104));
  b_title_ = text_label(banner_, "", "#ffffff", ui_font(9, true), "transparent");
  b_title_->setObjectName("banner_title");
  b_title_->move(px(28), px(22));
  b_sub_ = text_label(banner_, "", BRAND_ACCENT2, ui_font(-1), "transparent");
  b_sub_->setObjectName("banner_subtitle");
  b_sub_->move(px(30), px(60));
  col->addWidget(banner_);
  draw_banner(MW);

  auto* holder = new QWidget(content_);
  // A stacked layout gives its pages its whole rectangle, margins or not: the holder keeps them.
  holder->setContentsMargins(22, 4, 22, 0);
  stack_ = new QStackedLayout(holder);
  for (const auto& p : PAGES()) {
    auto* page = new QWidget(holder);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The trailing stretch takes up the spare height, so whatever is inserted before it stays at
    // the top of the page.
    v->addStretch(1);
    pages_[p.key] = page;
    stack_->addWidget(page);
  }
  col->addWidget(holder, 1);

  footer_ = new QWidget(content_);
  QWidget* footer = footer_;
  footer->setObjectName("footer");
  auto* foot = new QHBoxLayout(footer);
  foot->setContentsMargins(22, 6, 22, 16);
  foot->setSpacing(0);
  status_label = new ElidedLabel(footer);
  status_label->setFont(ui_font(-2));
  status_label->setStyleSheet(QString("color: %1; background: %2;").arg(BRAND_MUTED, BRAND_BG));
  status_label->setMaximumWidth(260);
  // Only the first line of the last status fits the footer. Without a line break find returns
  // npos, and substr then keeps the whole text.
  const std::string line = shell_.last_status().substr(0, shell_.last_status().find('\n'));
  status_label->set_full_text(to_qstring(utf8::cut(line, 60)), to_qstring(line));
  foot->addWidget(status_label, 1);
  foot->addWidget(new PillButton(footer, "Проверить связь", [this] { test_connection(); }, "ghost", BRAND_BG));
  foot->addSpacing(8);
  foot->addWidget(new PillButton(footer, "Решить", [this] { solve_from_panel(); }, "ghost", BRAND_BG));
  foot->addSpacing(8);
  foot->addWidget(new PillButton(footer, "Сохранить", [this] { save_panel(); }, "accent", BRAND_BG));
  col->addWidget(footer);

  build_pages();
  build_account_page();
  show_page(start_page(shell_.panel_page(), is_orvik(*shell_.config())));
  fit_size();
  // Passing the panel as the timer's context cancels the call if the panel is destroyed within the
  // 300 ms. The delay also lets the constructor finish before the models are requested.
  if (!is_orvik(*shell_.config())) QTimer::singleShot(300, this, [this] { load_models(); });
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::build_sidebar(QWidget* side) {
  auto* v = new QVBoxLayout(side);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  const QImage& logo = theme_logos().logo;
  if (!logo.isNull()) {
    // Equal colours at both ends make the gradient a plain fill, so the transparent parts of the
    // logo show the sidebar's colour once the image is flattened.
    QImage sq = gfx_gradient(px(84), px(84), SIDEBAR, SIDEBAR);
    composite(sq, lanczos_resize(to_rgba(logo), px(84), px(84)), 0, 0);
    auto* l = new QLabel(side);
    l->setStyleSheet(QString("background: %1;").arg(SIDEBAR));  // not the theme's window colour
    l->setPixmap(gfx_photo(flatten(sq)));
    l->setAlignment(Qt::AlignHCenter);
    v->addSpacing(22);
    v->addWidget(l);
    v->addSpacing(8);
  }
  auto* name = text_label(side, APP_NAME, "#ffffff", ui_font(4, true), SIDEBAR);
  name->setAlignment(Qt::AlignHCenter);
  v->addWidget(name);
  auto* tag = text_label(side, APP_TAGLINE, BRAND_MUTED, ui_font(-2), SIDEBAR);
  tag->setAlignment(Qt::AlignHCenter);
  v->addWidget(tag);
  v->addSpacing(18);
  for (const auto& p : PAGES()) {
    auto* row = new QWidget(side);
    row->setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* bar = new QWidget(row);
    bar->setFixedSize(3, 34);
    h->addWidget(bar);
    h->addSpacing(8);
    auto* icon = text_label(row, p.icon, BRAND_ACCENT, ui_font(1), SIDEBAR);
    // A fixed width of two capital Ms lines the titles up however wide each icon is drawn.
    icon->setFixedWidth(QFontMetrics(ui_font(1)).horizontalAdvance("MM"));
    icon->setAlignment(Qt::AlignCenter);
    h->addWidget(icon);
    h->addSpacing(4);
    auto* title = text_label(row, p.title, BRAND_TEXT, ui_font(0), SIDEBAR);
    h->addWidget(title, 1);
    auto* wrap = new QHBoxLayout();
    wrap->setContentsMargins(10, 1, 10, 1);
    wrap->addWidget(row);
    v->addLayout(wrap);
    auto* f = new NavFilter(this, p.key);
    // The bar gets no filter: a press on it is not taken there and reaches the row, which has one.
    for (QWidget* w : {row, static_cast<QWidget*>(icon), static_cast<QWidget*>(title)}) w->installEventFilter(f);
    // The entry must be stored before paint_entry runs, because that looks the key up with at(),
    // which throws when it is missing. The bar stays uncoloured until the first show_page.
    nav_[p.key] = NavEntry{row, bar, icon, title};
    paint_entry(p.key, SIDEBAR);
  }
  v->addStretch(1);
  // A Wayland desktop lets no program hear the combination: there a command of the desktop's own
  // shortcuts opens the settings.
  const std::string opener = wayland_session() ? std::string("orvik-solver --settings") : hk_label(SETTINGS_COMBO);
  auto* combo = text_label(side, opener + " — открыть настройки", BRAND_MUTED, ui_font(-3), SIDEBAR);
  combo->setAlignment(Qt::AlignHCenter);
  v->addWidget(combo);
  v->addSpacing(6);
  auto* quit = new PillButton(side, "Выход", [this] { shell_.quit(); }, "danger", SIDEBAR, 150);
  v->addWidget(quit, 0, Qt::AlignHCenter);
  v->addSpacing(8);
  auto* site = text_label(side, APP_SITE, BRAND_MUTED, ui_font(-2), SIDEBAR);
  site->setAlignment(Qt::AlignHCenter);
  v->addWidget(site);
  v->addSpacing(14);
}

// Recolours the row, icon and title of one entry and leaves the bar to show_page. The labels need
// a new style sheet besides the palette, since the one set at creation names its own background
// and would win. Whether the title is white and bold depends on the shell's current page, not on
// `bg`.
void SettingsPanel::paint_entry(const std::string& key, const char* bg) {
  const NavEntry& e = nav_.at(key);
  for (QWidget* w : {e.row, static_cast<QWidget*>(e.icon), static_cast<QWidget*>(e.title)}) paint_bg(w, bg);
  e.icon->setStyleSheet(QString("color: %1; background: %2;").arg(BRAND_ACCENT, bg));
  const bool active = key == shell_.panel_page();
  e.title->setStyleSheet(QString("color: %1; background: %2;").arg(active ? "#ffffff" : BRAND_TEXT, bg));
  e.title->setFont(ui_font(0, active));
}

// The shell learns the new page first, because paint_entry asks it which entry is active. Every
// entry is then repainted, which clears the former page's highlight as well as a leftover hover
// colour. A key that matches no page highlights nothing and leaves the stack and the banner as
// they were, though the shell still remembers it.
void SettingsPanel::show_page(const std::string& key) {
  shell_.set_panel_page(key);
  for (auto& [k, e] : nav_) {
    const bool own = k == key;
    paint_entry(k, own ? "#13386d" : SIDEBAR);
    paint_bg(e.bar, own ? BRAND_ACCENT : SIDEBAR);
  }
  if (QWidget* p = page(key)) stack_->setCurrentWidget(p);
  for (const auto& p : PAGES())
    if (key == p.key) {
      b_title_->setText(to_qstring(p.title));
      // The banner labels sit in no layout, so nothing else resizes them: a title longer than the
      // previous one would be cut off.
      b_title_->adjustSize();
      b_sub_->setText(to_qstring(p.subtitle));
      b_sub_->adjustSize();
    }
}

void SettingsPanel::nav_hover(const std::string& key, bool on) {
  // The active entry keeps its highlight under the pointer. The lookup guards the at() in
  // paint_entry against unknown keys.
  if (key == shell_.panel_page() || !nav_.count(key)) return;
  paint_entry(key, on ? "#0e2549" : SIDEBAR);
}

QWidget* SettingsPanel::page(const std::string& key) const {
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second;
}

// Draws the whole banner for one width and fixes the label to it, so a new width needs a new call.
// The layers go from back to front: gradient, beam, stars, waves.
void SettingsPanel::draw_banner(int W) {
  const int BH = px(104);
  QImage img = to_rgba(gfx_gradient(W, BH, "#0d2d6b", "#0e6f96", true));
  img = gfx_beam(std::move(img), QPoint(W - px(70), px(40)), 0.55, W - px(120), 85, px(12));
  gfx_stars(img, 22, 7, Area{10, 6, W - px(160), BH - 8});
  try {
    QImage layer = blank_rgba(W, BH);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    auto wave = [&](double base, double amp, double period, double phase, const QColor& c) {
      QPolygonF poly;
      // The upper edge is sampled every 6 pixels and swings around BH - base. At scale 1 the first
      // wave runs between y = 87 and 97 of the 104-pixel banner (104 - 12, plus or minus 5). The
      // two bottom corners added next close the shape, so everything below the edge is filled.
      for (int x = 0; x <= W; x += 6) poly << QPointF(x, BH - base + amp * std::sin(x / period + phase));
      poly << QPointF(W, BH) << QPointF(0, BH);
      p.setBrush(c);
      p.drawPolygon(poly);
    };
    // The first wave has the panel's own background colour, which makes the banner seem to end in
    // a curve. The second goes over it and is translucent.
    wave(px(12), px(5), px(38), 0, color(BRAND_BG));
    wave(px(18), px(4), px(27), 1.3, color(BRAND_ACCENT, 40));
    // The painter has to let go of the layer before the image is used as a source.
    p.end();
    composite(img, layer, 0, 0);
  } catch (...) {
    // The banner goes on without waves.
  }
  banner_->setPixmap(gfx_photo(flatten(img)));
  banner_->setFixedWidth(W);
}

// Fits the window to its largest page, so switching pages never resizes it. At scale 1 a tallest
// page of 500 asks for 500 + 104 + 90 = 694 pixels, more than the minimum of 640. A screen 720
// high limits that to 660. The size hints are only meaningful once the pages have been filled.
void SettingsPanel::fit_size() {
  const int SW = px(214), MW = px(660), H = px(640), BH = px(104);
  int tall = 0, wide = 0;
  for (auto& [k, p] : pages_) {
    const QSize s = p->sizeHint();
    tall = std::max(tall, s.height());
    wide = std::max(wide, s.width());
  }
  // Stands for no limit when there is no primary screen to ask.
  int screen_h = 100000;
  if (QScreen* s = QGuiApplication::primaryScreen()) screen_h = s->geometry().height();
  const int h = std::min(std::max(H, tall + BH + px(90)), screen_h - px(60));
  // At scale 1 the 48 pixels cover the holder's side margins of 22 + 22 and leave 4 to spare.
  const int w = std::max(MW, wide + px(48));
  side_->setFixedHeight(h);
  main_->setFixedSize(w, h);
  // Unlike the main area, the column is not limited by the screen. It adds up the banner, the
  // holder's top margin of 4, the tallest page and the footer.
  content_->setFixedSize(w, std::max(h, BH + 4 + tall + footer_->sizeHint().height()));
  // The banner image belongs to one width, remembered in main_w_, and is redrawn only when that
  // changes.
  if (w != main_w_) {
    main_w_ = w;
    draw_banner(w);
  }
  setFixedSize(SW + w, h);
}

// Ignoring the event keeps Qt from closing the window on its own. The shell closes it in a later
// call, after this handler has returned, so the panel is not torn down inside its own event. The
// lambda captures the shell and not the panel, which may be gone by then.
void SettingsPanel::closeEvent(QCloseEvent* ev) {
  ev->ignore();
  shell_.later(0, [&shell = shell_] { shell.close_panel(); });
}

}  // namespace orvik
