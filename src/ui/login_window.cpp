#include "ui/login_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <thread>

#include "app/log.h"
#include "model/hosted.h"
#include "platform/keysym_name.h"
#include "ui/controls.h"
#include "ui/gfx.h"
#include "ui/look.h"
#include "ui/on_click.h"
#include "ui/shell_link.h"
#include "ui/scale.h"
#include "ui/theme.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {
// The login window's labels are centred.
QLabel* centred_label(QWidget* parent, const std::string& text, const char* fg, const QFont& f) {
  QLabel* l = transparent_label(parent, text, fg, f);
  l->setAlignment(Qt::AlignHCenter);
  return l;
}
}  // namespace

std::string login_clean(const std::string& text) {
  std::string out;
  for (QChar c : to_qstring(text)) {
    if (c.isSpace() || c == '-') continue;
    const QChar u = c.toUpper();
    if (u.unicode() < 128 && std::strchr(ALPHABET, static_cast<char>(u.unicode()))) out += static_cast<char>(u.unicode());
  }
  return out;
}

std::string bot_link() { return std::string("https://t.me/") + build::kBot + "?start=solver"; }

LoginWindow::LoginWindow(ShellLink& shell, const std::string& message)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), W(px(440)), H(px(580)), shell_(shell) {
  setWindowTitle(to_qstring(std::string(APP_NAME) + " — вход"));
  setFixedSize(W, H);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color(BRAND_BG));
  setPalette(pal);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->geometry();
    move((g.width() - W) / 2, std::max(30, (g.height() - H) / 3));
  }

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* header = new QLabel(this);
  header->setFixedSize(W, px(200));
  draw_header(header);
  v->addWidget(header);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(34, 0, 34, 14);
  body->setSpacing(0);
  v->addLayout(body, 1);
  body->addSpacing(2);
  body->addWidget(centred_label(this, APP_NAME, "#ffffff", ui_font(9, true)));
  body->addSpacing(2);
  body->addWidget(centred_label(this, "Введите ключ из Telegram-бота", BRAND_MUTED, ui_font(0)));
  body->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch(1);
  const QFont cf = ui_font(12, true);
  for (int i = 0; i < 6; ++i) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString("cell%1").arg(i));
    e->setFont(cf);
    e->setAlignment(Qt::AlignCenter);
    e->setFixedWidth(QFontMetrics(cf).horizontalAdvance("00") + 8);
    e->setStyleSheet(QString("QLineEdit { background: #071a40; color: %1; border: 2px solid %2; padding: 8px 0; }"
                             "QLineEdit:focus { border-color: %3; }")
                         .arg(BRAND_LAMP, CARD_LINE, BRAND_ACCENT));
    e->installEventFilter(this);
    cells_.push_back(e);
    row->addWidget(e);
  }
  row->addStretch(1);
  body->addLayout(row);
  body->addSpacing(12);
  err = centred_label(this, message, message.empty() ? BRAND_MUTED : "#ff7676", ui_font(-1));
  err->setWordWrap(true);
  err->setMaximumWidth(W - 70);
  body->addWidget(err);
  body->addSpacing(6 + 4);
  const int bw = static_cast<int>((W - px(120)) / UI_SCALE);
  body->addWidget(new PillButton(this, "Войти", [this] { submit(); }, "accent", BRAND_BG, bw), 0, Qt::AlignHCenter);
  body->addSpacing(10);
  body->addWidget(new PillButton(this, "Получить ключ в боте", [this] { open_bot(); }, "ghost", BRAND_BG, bw), 0,
                  Qt::AlignHCenter);
  body->addSpacing(12);
  body->addWidget(centred_label(this, std::string("В боте @") + build::kBot + " — команда /solver.\nНовичкам — запросы в подарок.",
                        BRAND_MUTED, ui_font(-2)));
  body->addStretch(1);
  auto* link = centred_label(this, "У меня свой сервер модели →", BRAND_ACCENT2, ui_font(-2));
  link->setObjectName("use_custom");
  link->setCursor(Qt::PointingHandCursor);
  on_click(link, [this] { use_custom(); });
  body->addWidget(link);

  show();
  raise();
  activateWindow();
  cells_[0]->setFocus(Qt::OtherFocusReason);
}

void LoginWindow::draw_header(QLabel* canvas) {
  try {
    QImage img = to_rgba(gfx_gradient(W, px(200), "#0d2d6b", "#0a2150"));
    img = gfx_beam(std::move(img), QPoint(W / 2 + px(22), px(64)), 0.55, W / 2 + px(60), 70, px(12));
    gfx_stars(img, 26, 7, Area{8, 6, W - 8, px(120)});
    const QImage& logo = theme_logos().logo;
    if (!logo.isNull()) {
      const int L = px(112), G = px(132);
      QImage glow = blank_rgba(G, G);
      {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color(BRAND_ACCENT, 55));
        p.drawEllipse(QRectF(0, 0, G - 1, G - 1));
      }
      composite(img, glow, W / 2 - G / 2, px(26));
      composite(img, lanczos_resize(to_rgba(logo), L, L), W / 2 - L / 2, px(36));
    }
    canvas->setPixmap(gfx_photo(flatten(img)));
  } catch (const std::exception& e) {
    log(std::string("вход: оформление: ") + e.what());
  }
}

bool LoginWindow::eventFilter(QObject* obj, QEvent* ev) {
  auto* e = qobject_cast<QLineEdit*>(obj);
  const auto it = std::find(cells_.begin(), cells_.end(), e);
  if (it == cells_.end()) return false;
  const int i = static_cast<int>(it - cells_.begin());
  if (ev->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(ev);
    if (k->key() == Qt::Key_Backspace) return on_back(i);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      submit();
      return true;
    }
  } else if (ev->type() == QEvent::KeyRelease) {
    auto* k = static_cast<QKeyEvent*>(ev);
    if (k->isAutoRepeat()) return false;
    std::string sym = keysym_name(k->nativeVirtualKey());
    if (sym.empty()) {
      // Events not from the X server (synthesised ones) carry only Qt's key code.
      switch (k->key()) {
        case Qt::Key_Backspace: sym = "BackSpace"; break;
        case Qt::Key_Left: sym = "Left"; break;
        case Qt::Key_Tab: sym = "Tab"; break;
        case Qt::Key_Backtab: sym = "ISO_Left_Tab"; break;
        case Qt::Key_Shift: sym = "Shift_L"; break;
        default: sym = k->text().toStdString(); break;
      }
    }
    on_typed(i, sym);
  }
  return false;
}

void LoginWindow::fill(const std::string& text, int start) {
  const std::string t = clean_key(text);
  const int n = std::min<int>(static_cast<int>(t.size()), 6 - start);
  for (int k = 0; k < n; ++k) cells_[start + k]->setText(to_qstring(t.substr(k, 1)));
  QLineEdit* f = cells_[std::min<int>(start + static_cast<int>(t.size()), 5)];
  f->setFocus();
  f->end(false);
  if (code().size() == 6) submit();
}

void LoginWindow::on_typed(int i, const std::string& keysym) {
  const std::string t = clean_key(cells_[i]->text().toStdString());
  if (t.size() > 1) {
    cells_[i]->clear();
    fill(t, i);
    return;
  }
  if (cells_[i]->text().toStdString() != t) cells_[i]->setText(to_qstring(t));
  static const char* stay[] = {"BackSpace", "Left", "Tab", "ISO_Left_Tab", "Shift_L", "Shift_R"};
  const bool staying = std::any_of(std::begin(stay), std::end(stay), [&](const char* s) { return keysym == s; });
  if (!t.empty() && i < 5 && !staying) {
    cells_[i + 1]->setFocus();
  }
  if (code().size() == 6 && keysym != "BackSpace") submit();
}

bool LoginWindow::on_back(int i) {
  if (cells_[i]->text().isEmpty() && i > 0) {
    cells_[i - 1]->clear();
    cells_[i - 1]->setFocus();
    return true;
  }
  return false;
}

std::string LoginWindow::code() const {
  std::string k;
  for (auto* c : cells_) k += c->text().toStdString();
  return k;
}

void LoginWindow::submit() {
  const std::string k = code();
  if (QString::fromStdString(k).size() != 6) {
    say("Ключ — 6 символов: латинские буквы и цифры", true);
    return;
  }
  say("Проверяю ключ…");
  std::thread([copy = std::make_shared<Config>(shell_.config()->snapshot()), queue = shell_.queue(), k] {
    try {
      const json me = orvik_me(*copy, k);
      queue->post("login_ok", json::array({k, me}));
    } catch (const std::exception& e) {
      queue->post("login_err", std::string(e.what()));
    }
  }).detach();
}

void LoginWindow::say(const std::string& text, bool error) {
  if (!err) return;
  err->setText(to_qstring(text));
  err->setStyleSheet(QString("color: %1; background: transparent;").arg(error ? "#ff7676" : BRAND_MUTED));
}

void LoginWindow::open_bot() {
  QDesktopServices::openUrl(QUrl(to_qstring(bot_link())));
  say("Откроется Telegram. Скопируйте ключ из бота и вставьте сюда (⌘V / Ctrl+V).");
}

void LoginWindow::use_custom() {
  shell_.config()->set("provider", "custom");
  shell_.config()->save();
  ShellLink& shell = shell_;
  close_window();
  shell.open_panel_on("model");
}

void LoginWindow::close_window() {
  shell_.login_closed(this);
  hide();
  shell_.delete_with_shell(this);
  deleteLater();
}

void LoginWindow::closeEvent(QCloseEvent* ev) {
  ev->accept();
  close_window();
}

}  // namespace orvik
