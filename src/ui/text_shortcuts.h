#pragma once
// Clipboard shortcuts and the one context menu of every text field and drop-down, whatever the
// keyboard layout: Ctrl+V must paste while the Russian layout turns the V key into Cyrillic_em,
// so keys are recognised by several independent identifiers.
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "app/hotkey_text.h"

class QMenu;
class QWidget;
class QApplication;

namespace orvik {

enum class TextAction { Paste, Copy, Cut, SelectAll };

// The action of a key pressed with Control (or Command): the key symbol name as it is, then
// lower-cased, the typed character lower-cased, the typed character as a control character and,
// on Windows only, the virtual-key code. Nothing when no table knows the key.
std::optional<TextAction> shortcut_action(const std::string& keysym_name, const std::string& typed,
                                          int virtual_key = 0, Platform platform = THIS_PLATFORM);

// Pastes the clipboard into a text field or editable drop-down: the text trimmed at both ends,
// replacing the selection. Read-only fields stay as they are. An empty clipboard calls `status`
// with "Буфер обмена пуст". A null field does nothing.
void paste_into(QWidget* field, const std::function<void(const std::string&)>& status);

// The application-wide handler: installed once, it serves every QLineEdit and QComboBox of every
// window, including those made later.
class TextShortcuts : public QObject {
 public:
  TextShortcuts(QApplication& app, std::function<void(const std::string&)> status);
  bool eventFilter(QObject* obj, QEvent* ev) override;
  void set_status(std::function<void(const std::string&)> status) { status_ = std::move(status); }

  // Opens the context menu for `field` at a global position (exposed for tests).
  void open_menu(QWidget* field, const QPoint& global);
  QMenu* menu() const { return menu_; }
  QWidget* menu_field() const { return ctx_widget_; }
  // The menu's actions on its field.
  void paste(QWidget* field);
  void select_all(QWidget* field, bool cursor_to_end);
  void clear(QWidget* field);

 private:
  std::function<void(const std::string&)> status_;
  QMenu* menu_ = nullptr;
  QPointer<QWidget> ctx_widget_;
};

// Installs the handler on the application (once); later calls return the same one with the new
// status function.
TextShortcuts* setup_text_shortcuts(QApplication& app, std::function<void(const std::string&)> status);

// The installed handler, or null before setup_text_shortcuts ran.
TextShortcuts* text_shortcuts();

}  // namespace orvik
