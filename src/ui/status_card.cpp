#include "ui/status_card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvik {

StatusCard::StatusCard(App& app, QWidget* win) : QWidget(win), app_(app), label_(new QLabel(this)) {
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(label_);
  label_->setWordWrap(true);
  label_->setFixedWidth(440);
}

void StatusCard::show(const std::string& state, const std::string& title, const std::string& body,
                      const std::vector<std::string>&, const std::string&, bool) {
  state_ = state;
  title_ = title;
  body_ = body;
  label_->setText(QString::fromStdString(title + "\n" + body));
  adjustSize();
}

}  // namespace orvik
