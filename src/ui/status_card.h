#pragma once
// The always-on-top status card: header with the name and the balance (or the site), a pill with
// the state, and the current message (caption, title, body, source chips, hotkey legend).
//
// show() lays the card out and renders it into one image (background, texts, the state dot);
// only the spinner of the Work state is drawn on top of that image, every 70 ms.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "ui/card_state.h"

class QTimer;

namespace orvik {


class StatusCard : public QWidget {
 public:
  using BalanceSource = std::function<std::optional<long long>()>;

  // Draws into `win` (the status window), which follows the card's size.
  StatusCard(ConfigPtr cfg, QWidget* win);

  using QWidget::show;
  // Replaces the whole content. big: the answer look (large white title, muted body).
  void show(CardState state, const std::string& title, const std::string& body = "",
            const std::vector<std::string>& chips = {}, const std::string& caption = "", bool big = false);

  // Where the header's balance comes from (the account record by default).
  void set_balance_source(BalanceSource src) { balance_ = std::move(src); }

  // ---- what the card shows, for tests and for the shell ----
  struct Text {
    std::string text;
    QRectF box;  // where it was drawn
    QColor color;
    QFont font;
  };
  struct Item {
    enum Kind { Chip, Separator, Pill } kind;
    QRectF box;  // a separator has height 0
    QColor color;
  };
  CardState state() const { return state_; }
  const std::string& title() const { return title_; }
  const std::string& body() const { return body_; }
  const std::vector<Text>& texts() const { return texts_; }
  const std::vector<Item>& items() const { return items_; }
  int card_width() const { return width_; }
  int card_height() const { return height_; }
  // The spinner's start angle in degrees, and whether it turns.
  int spin() const { return spin_; }
  bool spinning() const;
  // The card as shown, spinner included.
  QImage snapshot();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage background(int h) const;
  void spin_step();

  const int width_;        // card width, px(440)
  const int head_height_;  // header band height, px(58)
  ConfigPtr cfg_;
  QWidget* win_;
  bool rounded_;
  BalanceSource balance_;
  QImage logo_;
  QImage frame_;  // background and every text: what the card shows between spinner steps
  QTimer* anim_ = nullptr;
  int spin_ = 0;
  std::optional<QRectF> arc_;
  QColor arc_color_;
  CardState state_ = CardState::Idle;
  std::string title_, body_;
  std::vector<Text> texts_;
  std::vector<Item> items_;
  int height_ = 160;
};

}  // namespace orvik
