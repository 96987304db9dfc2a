#pragma once
// The settings panel window: a sidebar with the pages, a drawn banner, the pages as cards of
// labelled rows bound to panel variables, and a footer with save, solve and connection test.
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "app/config.h"
#include "ui/controls.h"

class QComboBox;
class QGridLayout;
class QStackedLayout;
class QFrame;

namespace orvik {

class ShellLink;

struct PageInfo {
  const char* key;
  const char* icon;
  const char* title;
  std::string subtitle;
};
const std::vector<PageInfo>& PAGES();

// A card: a frame of two grid columns that counts its next free row (row 0 is for the title).
struct Card {
  QFrame* frame = nullptr;
  QGridLayout* grid = nullptr;
  int next_row = 1;
};

class SettingsPanel : public QWidget {
 public:
  explicit SettingsPanel(ShellLink& shell);
  ~SettingsPanel() override;

  // ---- builders ----
  Card add_card(const std::string& page, const std::string& title = "");
  QWidget* add_row(Card& card, const std::string& label, const std::string& hint = "");
  TextVar& var_for(const std::string& key);
  QWidget* add_entry(Card& card, const std::string& key, const std::string& label, const std::string& hint = "",
                  const std::string& show = "", int width = 26);
  QComboBox* add_combo(Card& card, const std::string& key, const std::string& label, const std::vector<std::string>& values,
                    const std::string& hint = "", bool editable = false, int width = 24);
  void add_toggle(Card& card, const std::string& key, const std::string& label, const std::string& hint = "");
  void add_slider(Card& card, const std::string& key, const std::string& label, double lo, double hi, double step,
               const std::string& unit = "", int decimals = 1, const std::string& hint = "");

  void show_page(const std::string& key);
  void nav_hover(const std::string& key, bool on);
  void build_pages();
  void build_account_page();

  // Every panel value in the order the variables were made: texts for text variables, numbers
  // for sliders.
  std::vector<std::pair<std::string, json>> values() const;
  json value_of(const std::string& key) const;
  void set_text(const std::string& key, const std::string& text);  // tests and the model list

  void save_panel();
  void solve_from_panel();
  void load_models();
  void set_models(const std::vector<std::string>& models);
  void test_connection();

  QWidget* page(const std::string& key) const;
  QStackedLayout* stack() const { return stack_; }
  QComboBox* model_combo = nullptr;
  ElidedLabel* status_label = nullptr;  // the footer's one-line status

 protected:
  void closeEvent(QCloseEvent* ev) override;

 private:
  struct NavEntry {
    QWidget* row;
    QWidget* bar;
    QLabel* icon;
    QLabel* title;
  };
  struct Slot {
    std::string key;
    QPointer<TextVar> text;  // text variables
    double* number = nullptr;  // sliders
  };
  void build_sidebar(QWidget* side);
  void draw_banner(int w);
  void fit_size();
  void paint_entry(const std::string& key, const char* bg);

  ShellLink& shell_;
  std::vector<Slot> vars_;
  std::vector<std::unique_ptr<double>> numbers_;
  std::map<std::string, NavEntry> nav_;
  std::map<std::string, QWidget*> pages_;
  QStackedLayout* stack_ = nullptr;
  QWidget* main_ = nullptr;
  QWidget* content_ = nullptr;  // the main area's column: banner, pages, footer
  QWidget* footer_ = nullptr;
  QWidget* side_ = nullptr;
  QLabel* banner_ = nullptr;
  QLabel* b_title_ = nullptr;
  QLabel* b_sub_ = nullptr;
  int main_w_ = 0;
};

// Lets a label wrap its text at `wrap` pixels: as wide as its longest line up to that (plus its
// margins), and as tall as the wrapped text needs.
void wrap_at(QLabel* label, int wrap);

// Where the panel opens: the page shown last in this run, else the account page for the hosted
// service and the main page otherwise.
std::string start_page(const std::string& last, bool hosted);

}  // namespace orvik
