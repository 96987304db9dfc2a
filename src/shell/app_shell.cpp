/*
 * Builds the shell's windows, solver and hotkeys, then runs them on the interface thread from a 50
 * ms tick. Other threads and the hotkeys only post events to the queue; poll() drains it,
 * dispatch() finds the action by the event's kind, and the action updates a window or starts the
 * solver. Construction order matters: configuration, queue and desktop come before the solver that
 * takes them, and the card before the steps that report through it. Once `quitting_` is set, no
 * further tick is scheduled.
 */
#include "shell/app_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "app/log.h"
#include "app/numbers.h"
#include "app/paths.h"
#include "model/hosted.h"
#include "model/settings.h"
#include "app/hotkey_text.h"
#include "ui/look.h"
#include "ui/scale.h"
#include "ui/status_card.h"
#include "ui/text_shortcuts.h"

namespace orvik {

namespace {
std::string fmt2(double v) { return format_fixed(v, 2); }
// A payload of another type, such as null, reads as empty text instead of throwing.
std::string text_of(const json& payload) { return payload.is_string() ? payload.get<std::string>() : ""; }
}  // namespace

App::App() {
  cfg = load_cfg();
  q = std::make_shared<UiQueue>();
  desktop = make_desktop();
  services_ = desktop->services();
  // Shown on the card when the desktop may be about to ask the user for a permission.
  desktop->set_permission_notice([queue = q](const std::string& text) { queue->post("status", text); });
  log("рабочий стол " + describe_services(desktop->name(), services_));
  SolverEnv env = desktop_solver_env(desktop);
  // Shell and solver share this one object, so the solver sees what the shell records about the
  // highlight.
  env.highlight = mark_presence;
  solver = std::make_unique<Solver>(cfg, q, std::move(env));

  root_ = std::make_unique<QWidget>();
  root_->setWindowTitle(QString::fromUtf8(APP_NAME));
  root_->hide();

  // Set before the card and any other window is built. Without a primary screen the scale keeps
  // its earlier value.
  if (QScreen* screen = QGuiApplication::primaryScreen()) UI_SCALE = ui_scale_for_dpi(screen->logicalDotsPerInch(), IS_MAC);
  log("масштаб интерфейса: " + fmt2(UI_SCALE));

  // Clipboard shortcuts for every text field of every window, before any window exists.
  setup_text_shortcuts(*qApp, [self = QPointer<App>(this)](const std::string& s) {
    // The application object can outlive the shell; the guarded pointer is then null and the
    // message is dropped.
    if (App* app = self.data()) app->set_status(s);
  });

  apply_theme();

  // Status window: borderless, top-most, a tool window that never takes the keyboard focus. The
  // window manager is bypassed: no stacking hint keeps a managed window above a focused
  // fullscreen browser on every manager, so each tick raises it again when needed (keep_on_top).
  status_win = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                                        Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
  status_win->setAttribute(Qt::WA_ShowWithoutActivating);
  // Stays empty on other platforms, where keep_on_top() returns at once.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) stacking_ = desktop->stacking();
  status_win->setWindowTitle(QString::fromUtf8(APP_NAME));
  last_status_.clear();
  {
    QPalette pal = status_win->palette();
    pal.setColor(QPalette::Window, color(BRAND_BG));
    status_win->setPalette(pal);
    status_win->setAutoFillBackground(true);
  }
  card = new StatusCard(cfg, status_win);
  status_win->move(20, 40);
  make_draggable(status_win, card);
  status_visible = true;
  first_card();

  mark_wins.clear();
  mark_job = nullptr;
  start_hotkeys();
  // The stored setting is left as it is; only the user is told that clicking is not available.
  if (cfg->str("action", "highlight") == "click" && services_.clicking.empty()) {
    set_status_visible(true);
    set_status("⚠ Режим click недоступен: " + services_.no_clicking + ".\nОтвет будет только подсвечен.");
  }

  // The warm-up holds the shared configuration and queue, never the shell itself.
  std::thread([c = cfg, queue = q] { run_warm_up(c, queue); }).detach();

  // Asked again when the timer fires: a user who signed in (or turned to an own server) before it
  // must not get the window back.
  const auto needs_key = [this] { return is_orvik(*cfg) && cfg->str("orvik_key").empty(); };
  if (needs_key())
    QTimer::singleShot(600, this, [this, needs_key] {
      if (needs_key()) show_login("");
    });

  // Filled before the first poll() is scheduled, so events the warm-up thread posts earlier wait
  // in the queue and are not dropped as unknown.
  actions_ = {
      {"solve", [this](const Event&) { on_solve(); }},
      {"panel", [this](const Event&) { toggle_panel(); }},
      {"panel_open", [this](const Event&) { panel_open(); }},
      {"account", [this](const Event& ev) { on_account(ev.payload); }},
      {"login", [this](const Event& ev) { show_login(text_of(ev.payload)); }},
      {"login_ok",
       [this](const Event& ev) {
         const json& p = ev.payload;
         // The payload must be a pair, the key and then the account data; any other shape is
         // ignored.
         if (p.is_array() && p.size() == 2) login_ok(text_of(p[0]), p[1]);
       }},
      {"login_err", [this](const Event& ev) { login_err(text_of(ev.payload)); }},
      {"no_balance", [this](const Event& ev) { no_balance(text_of(ev.payload)); }},
      {"status", [this](const Event& ev) { set_status(text_of(ev.payload)); }},
      {"answer",
       [this](const Event& ev) {
         if (const auto* info = ev.as<AnswerInfo>()) show_answer(*info);
       }},
      {"marks",
       [this](const Event& ev) {
         if (const auto* marks = ev.as<AnswerMarks>()) show_marks(*marks);
       }},
      {"hide_marks", [this](const Event&) { hide_marks(); }},
      {"models", [this](const Event& ev) { set_models(ev.payload); }},
      {"wrong", [this](const Event&) { solver->mark_wrong(); }},
      {"toggle_status", [this](const Event&) { set_status_visible(!status_visible); }},
      {"show_status", [this](const Event&) { set_status_visible(true); }},
  };

  QTimer::singleShot(50, this, [this] { poll(); });
}

// The windows are deleted here, while the configuration, queue and solver they reach through the
// shell still exist; members are destroyed only after this body. The guarded pointers are null for
// windows already gone, and deleting null does nothing.
App::~App() {
  quitting_ = true;
  for (auto& w : mark_wins)
    if (w) delete w.data();
  delete panel.data();
  delete login.data();
  delete status_win;
}

void App::first_card() {
  const std::string f = hk_label(cfg->str("hotkey_solve", "<f8>"));
  // The second argument applies when the setting is absent. The card gets its text in both
  // branches, so a hidden card has something to show when the hotkey brings it up.
  if (!cfg->flag("show_status", !paths().frozen)) {
    const std::string s = hk_label(cfg->str("hotkey_status", "<f6>"));
    card->show(CardState::Idle, "Работает в фоне",
               "Наведите курсор на вопрос и нажмите " + f + ". " + s + " — спрятать или показать эту карточку.");
    set_status_visible(false);
  } else {
    card->show(CardState::Idle, "Готов к работе",
               "Наведите курсор на вопрос и нажмите " + f + ". Двойной клик по карточке — тоже решить, правый — настройки.");
    set_status_visible(true);
  }
}

int App::run() { return QApplication::exec(); }

void App::quit() {
  if (quitting_) return;
  // Set before anything closes, so a quit() or poll() reached from a closing window returns at
  // once.
  quitting_ = true;
  stop_hotkeys();
  for (auto& w : mark_wins)
    if (w) w->close();
  if (panel) panel->close();
  if (login) login->close();
  if (status_win) status_win->hide();
  QApplication::exit(0);
}

void App::dispatch(const Event& ev) {
  auto it = actions_.find(ev.kind);
  if (it == actions_.end()) return;
  it->second(ev);
}

void App::poll() {
  if (quitting_) return;
  keep_on_top();
  // Refreshed before the drain, so a solve event taken in this tick works with the current window
  // positions.
  solver->set_exclude(own_windows());
  // Runs until the queue is empty, so events that an action posts meanwhile are handled in the
  // same tick.
  while (auto ev = q->try_take()) {
    // A failing action costs only its own event. An exception leaving this loop would skip the
    // timer below and end the polling.
    try {
      dispatch(*ev);
    } catch (const std::exception& e) {
      log("✗ событие " + ev->kind + ": " + e.what());
    } catch (...) {
      log("✗ событие " + ev->kind + ": неизвестная ошибка");
    }
  }
  // Scheduled again only after the drain, so ticks do not overlap, however long an action takes.
  QTimer::singleShot(50, this, [this] { poll(); });
}

void App::set_status_visible(bool visible) {
  // Recorded even without a window, since the toggle event flips this value.
  status_visible = visible;
  if (!status_win) return;
  if (visible) {
    status_win->show();
    status_win->raise();
    keep_on_top();
  } else {
    status_win->hide();
  }
}

void App::keep_on_top() {
  if (!stacking_) return;
  // Bottom to top: the highlight, then the card over it.
  std::vector<unsigned long> ids;
  // Hidden and already deleted windows are left out; winId() on a widget without a native window
  // would create one.
  for (const auto& mark : mark_wins)
    if (QWidget* w = mark.data(); w != nullptr && w->isVisible()) ids.push_back(static_cast<unsigned long>(w->winId()));
  if (status_win && status_win->isVisible()) ids.push_back(static_cast<unsigned long>(status_win->winId()));
  stacking_->keep_on_top(ids);
}

RectList App::own_windows() const {
  RectList out;
  for (const QWidget* w : {static_cast<const QWidget*>(status_win), static_cast<const QWidget*>(panel.data())}) {
    if (!w || !w->isVisible()) continue;
    const QRect g = w->geometry();
    const double x = g.x(), y = g.y(), width = g.width(), height = g.height();
    // Left, top, right, bottom. geometry() excludes the window frame, and the larger margin above
    // leaves room for a title bar. A 300 by 100 window at (20, 40) gives 16, 0, 324, 144.
    out.push_back({x - 4, y - 40, x + width + 4, y + height + 4});
  }
  return out;
}

// Null while the constructor has not yet made the solver, so callers must check.
std::shared_ptr<const Knowledge> App::knowledge() const { return solver ? solver->kb() : nullptr; }

std::shared_ptr<AnswerBank> App::bank() const { return solver ? solver->bank() : nullptr; }

// With the shell as the timer's context, a pending call is cancelled when the shell is destroyed.
void App::later(int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); }

void App::delete_with_shell(QWidget* window) {
  // The window is the connection's context: if it is deleted earlier, the connection goes with it
  // and the window is not deleted twice.
  connect(this, &QObject::destroyed, window, [window] { delete window; });
}

void App::on_solve() {
  // Only the hosted provider needs a key here; with another provider the solver starts without
  // this check.
  if (is_orvik(*cfg) && cfg->str("orvik_key").empty()) {
    show_login("Чтобы решать, войдите по ключу из бота.");
    return;
  }
  solver->run();
}

}  // namespace orvik
