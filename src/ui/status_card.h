#pragma once
// The always-on-top status card.
#include <QWidget>
#include <string>
#include <vector>

class QLabel;

namespace orvik {

class App;

class StatusCard : public QWidget {
 public:
  StatusCard(App& app, QWidget* win);
  // Replaces the whole content of the card.
  void show(const std::string& state, const std::string& title, const std::string& body = "",
            const std::vector<std::string>& chips = {}, const std::string& caption = "", bool big = false);

  const std::string& state() const { return state_; }
  const std::string& title() const { return title_; }
  const std::string& body() const { return body_; }

 private:
  App& app_;
  QLabel* label_;
  std::string state_, title_, body_;
};

}  // namespace orvik
