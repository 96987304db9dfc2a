#pragma once
// The application shell: owns the configuration, ui_queue, the solver and every window, and
// performs the events that background threads post.
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/ui_queue.h"
#include "platform/desktop.h"
#include "solve/answer.h"
#include "solve/solver.h"
#include "ui/shell_link.h"

class QTimer;

namespace orvik {

class StatusCard;
class ElidedLabel;

class App : public QObject, public ShellLink {
 public:
  App();
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Enters the event loop; returns the exit status when quit() ended it.
  int run();
  // Stops the hotkey listener and closes every window; run() then returns.
  void quit() override;
  // One tick: hand the solver our window rectangles, then drain ui_queue in arrival order.
  void poll();
  void set_status_visible(bool visible) override;
  // Rectangles of the status window and the panel when shown, grown by 4 px (40 px above).
  RectList own_windows() const;
  // Performs one event; unknown kinds are dropped. Exposed for tests.
  void dispatch(const Event& ev);
  // Replaces the action of one event kind (tests and embedding code).
  // The action gets the event's json payload; events that carry a struct keep their own action.
  void set_action(const std::string& kind, std::function<void(const json&)> fn) {
    actions_[kind] = [fn = std::move(fn)](const Event& ev) { fn(ev.payload); };
  }

  // ---- what the windows may ask (ShellLink) ----
  const ConfigPtr& config() const override { return cfg; }
  const UiQueuePtr& queue() const override { return q; }
  std::shared_ptr<const Knowledge> knowledge() const override;
  std::shared_ptr<AnswerBank> bank() const override;
  void later(int ms, std::function<void()> fn) override;
  void delete_with_shell(QWidget* window) override;
  const std::string& last_status() const override { return last_status_; }
  void login_closed(QWidget* window) override;
  void open_panel_on(const std::string& page) override;
  void close_panel() override;
  const std::string& panel_page() const override { return panel_page_; }
  void set_panel_page(const std::string& page) override { panel_page_ = page; }

  // ---- status card and highlight ----
  void set_status(const std::string& text) override;
  void set_panel_status(const std::string& text);
  void show_answer(const AnswerInfo& info);
  // `preview`: the settings panel's unsaved highlight settings; shows even when highlighting is off.
  void show_marks(const AnswerMarks& marks, const Config* preview = nullptr);
  void hide_marks();
  // The panel's "show an example" button: `fields` are its unsaved highlight values.
  void preview_marks(const json& fields, QPoint panel_top_left) override;
  void apply_theme();
  void make_draggable(QWidget* win, QWidget* widget);

  // ---- hotkeys ----
  void start_hotkeys() override;
  void stop_hotkeys();
  const DesktopServices& desktop_services() const override { return services_; }
  const std::string& hotkeys_state() const override { return hotkeys_state_; }

  // ---- account and login ----
  void show_login(const std::string& message = "") override;
  void login_err(const std::string& message);
  void login_ok(const std::string& key, const json& data);
  void account_changed();
  void no_balance(const std::string& message);
  void logout() override;
  void on_account(const json& data);
  // Background thread: checks the key and posts `account` or `login` (see model/hosted.h).
  void refresh_account();

  // ---- settings panel ----
  void toggle_panel() override;
  void panel_open();
  void set_models(const json& names);

  ConfigPtr cfg;
  UiQueuePtr q;
  std::unique_ptr<Solver> solver;
  QWidget* status_win = nullptr;
  StatusCard* card = nullptr;
  QPointer<QWidget> panel;
  QPointer<QWidget> login;
  bool status_visible = true;
  std::vector<QPointer<QWidget>> mark_wins;
  QTimer* mark_job = nullptr;
  // When the highlight was last on screen: the solver waits only for one that may still show.
  std::shared_ptr<HighlightPresence> mark_presence = std::make_shared<HighlightPresence>();
  std::shared_ptr<Desktop> desktop;                 // the session's capture, pointer and hotkeys
  std::unique_ptr<HotkeyListener> hotkeys;          // the active hotkey registration, or empty
  std::unique_ptr<HotkeyListener> combo_listener;  // Ctrl+Shift+9, made once for the run
  QPointer<ElidedLabel> panel_status;  // the settings panel's status line while the panel is open

 private:
  void on_solve();
  // Raises the visible card and highlight over any window that came above them.
  void keep_on_top();
  void warm_up();
  void first_card();

  std::string last_status_;  // the status text shown last
  DesktopServices services_;   // what the session's desktop offers, found at start
  std::string hotkeys_state_;  // how the hotkeys are registered, empty while they are not
  std::string panel_page_;   // the panel page shown last during this run ("" before the first)
  std::unique_ptr<QWidget> root_;
  std::unique_ptr<WindowStacking> stacking_;  // on X11 only
  QTimer* tick_ = nullptr;
  bool quitting_ = false;
  std::map<std::string, std::function<void(const Event&)>> actions_;
};

}  // namespace orvik
