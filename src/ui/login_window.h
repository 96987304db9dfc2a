#pragma once
// The login window: six code cells for the hosted service's key, checked on a background thread.
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

namespace orvik {

class ShellLink;

// The characters a key may contain: Latin capitals without I and O, digits 2 to 9.
inline constexpr const char* ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Text to key characters: blanks and "-" removed, upper-cased, only ALPHABET kept.
std::string login_clean(const std::string& text);

class LoginWindow : public QWidget {
 public:
  LoginWindow(ShellLink& shell, const std::string& message = "");

  std::string clean_key(const std::string& text) const { return login_clean(text); }
  void fill(const std::string& text, int start = 0);
  // A key released in cell i; `keysym` is its X key symbol name.
  void on_typed(int i, const std::string& keysym);
  // Backspace pressed in cell i; true when it was handled here (the key's usual deletion stops).
  bool on_back(int i);
  std::string code() const;
  void submit();
  void say(const std::string& text, bool error = false);
  void open_bot();
  void use_custom();
  void close_window();

  QLineEdit* cell(int i) const { return cells_[i]; }
  QLabel* err = nullptr;
  int W, H;

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override;
  void closeEvent(QCloseEvent* ev) override;

 private:
  void draw_header(QLabel* canvas);
  ShellLink& shell_;
  std::vector<QLineEdit*> cells_;
};

// The bot's Telegram deep link with the start parameter "solver".
std::string bot_link();

}  // namespace orvik
