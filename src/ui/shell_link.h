#pragma once
// What the windows may ask of the application shell. The shell implements it; a window holds a
// ShellLink& and never the shell itself, so the windows sit below the shell.
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "app/config.h"
#include "app/ui_queue.h"
#include "platform/desktop.h"

class QWidget;

namespace orvik {

class AnswerBank;
class Knowledge;

class ShellLink {
 public:
  virtual ~ShellLink() = default;

  // The configuration shared by the whole program and the queue to the interface thread.
  virtual const ConfigPtr& config() const = 0;
  virtual const UiQueuePtr& queue() const = 0;
  // What the solver has loaded so far (nullptr while loading).
  virtual std::shared_ptr<const Knowledge> knowledge() const = 0;
  virtual std::shared_ptr<AnswerBank> bank() const = 0;

  // Runs `fn` on the interface thread after `ms` milliseconds, unless the shell is gone by then.
  virtual void later(int ms, std::function<void()> fn) = 0;
  // Deletes `window` at the latest together with the shell.
  virtual void delete_with_shell(QWidget* window) = 0;

  // ---- the status card ----
  virtual void set_status(const std::string& text) = 0;
  virtual const std::string& last_status() const = 0;
  virtual void set_status_visible(bool visible) = 0;
  // The panel's "show an example" button: `fields` are its unsaved highlight values.
  virtual void preview_marks(const json& fields, QPoint panel_top_left) = 0;

  // ---- hotkeys, account and windows ----
  // Registers the configured hotkeys again.
  virtual void start_hotkeys() = 0;
  // The session's desktop services as found at start.
  virtual const DesktopServices& desktop_services() const = 0;
  // How the configured hotkeys are registered ("X11", "портал GlobalShortcuts"); empty while they
  // are not.
  virtual const std::string& hotkeys_state() const = 0;
  virtual void show_login(const std::string& message) = 0;
  // The login window `window` is closing.
  virtual void login_closed(QWidget* window) = 0;
  virtual void logout() = 0;
  // Opens the settings panel on `page` unless it is open already.
  virtual void open_panel_on(const std::string& page) = 0;
  virtual void toggle_panel() = 0;
  // Closes the settings panel when it is open.
  virtual void close_panel() = 0;
  // The panel page shown last during this run ("" before the first).
  virtual const std::string& panel_page() const = 0;
  virtual void set_panel_page(const std::string& page) = 0;
  virtual void quit() = 0;
};

}  // namespace orvik
