// The settings panel's row builders and its variables.
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/numbers.h"
#include "ui/shell_link.h"
#include "ui/look.h"
#include "ui/panel_values.h"
#include "ui/settings_panel.h"
#include "ui/theme.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {
// Width in pixels of n zeros in font f; it sizes fields by character count, so they grow with the
// font.
int chars(const QFont& f, int n) { return QFontMetrics(f).horizontalAdvance(QString(n, QChar('0'))); }
}  // namespace

void wrap_at(QLabel* l, int wrap) {
  // The label's own measures, so that it breaks its lines exactly where it was sized for. A grid
  // does not ask a wrapped label for its height at the width it gets, so both are fixed here.
  const QMargins m = l->contentsMargins();
  // With wrapping off, sizeHint gives the width of the text on one line, margins included; with
  // wrapping on it would be the label's own guess at a good shape.
  l->setWordWrap(false);
  const int one_line = l->sizeHint().width();
  l->setWordWrap(true);
  // `wrap` counts the text alone, so the margins are added. With wrap 560 and side margins 18 and
  // 0 the limit is 578, and a text that needs less keeps its own width. Text, font and margins
  // must be set before the call, because the size is fixed here.
  const int w = std::min(one_line, wrap + m.left() + m.right());
  l->setFixedSize(w, l->heightForWidth(w));
}

// Adds an empty card to the end of a page and returns its frame, grid and next free row. Row 0 is
// kept for the title, so rows start at 1 even on an untitled card.
Card SettingsPanel::add_card(const std::string& page_key, const std::string& title) {
  QWidget* pg = page(page_key);
  auto* frame = new QFrame(pg);
  frame->setObjectName("card");
  // The rule names the object because QLabel is a QFrame too: a plain QFrame rule would draw the
  // border around each label in the card.
  frame->setStyleSheet(QString("QFrame#card { background: %1; border: 1px solid %2; }").arg(CARD, CARD_LINE));
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(1, 1, 1, 1);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // The text column takes the spare width, which pushes the cells of column 1 to the right edge.
  grid->setColumnStretch(0, 1);
  if (!title.empty()) {
    auto* t = transparent_label(frame, QString::fromStdString(title).toUpper().toStdString(), BRAND_ACCENT, ui_font(-3, true));
    t->setContentsMargins(16, 10, 0, 0);
    grid->addWidget(t, 0, 0, 1, 2, Qt::AlignLeft);
  }
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  // Inserting at count() - 1 keeps the layout's last item last. The gap goes in before it, then
  // the frame after the gap, so cards stand in the order of the calls.
  v->insertSpacing(v->count() - 1, 10);
  v->insertWidget(v->count() - 1, frame);
  return Card{frame, grid, 1};
}

// Adds a text with an optional hint at the left and returns an empty cell at the right, to which
// the caller must give a layout. The card is taken by reference because its row counter moves on;
// a copy would put two rows in the same place.
QWidget* SettingsPanel::add_row(Card& card, const std::string& text, const std::string& hint) {
  const int r = card.next_row++;
  auto* left = new QWidget(card.frame);
  auto* lv = new QVBoxLayout(left);
  lv->setContentsMargins(16, 5, 0, 5);
  lv->setSpacing(0);
  lv->addWidget(transparent_label(left, text, BRAND_TEXT, ui_font(0)));
  if (!hint.empty()) lv->addWidget(transparent_label(left, hint, BRAND_MUTED, ui_font(-3)));
  card.grid->addWidget(left, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
  // The builders lay out the cell with the cell's margins (5 above and below, 16 at the right).
  auto* cell = new QWidget(card.frame);
  card.grid->addWidget(cell, r, 1, Qt::AlignRight | Qt::AlignVCenter);
  return cell;
}

// Creates the variable behind a field, filled from the config, with null becoming an empty text.
// Call it once per key and share the result: a second call replaces the key's slot, and values()
// no longer sees what is typed into widgets bound to the first variable.
TextVar& SettingsPanel::var_for(const std::string& key) {
  const json v = shell_.config()->value(key);
  auto* var = new TextVar(v.is_null() ? "" : json_text(v), this);
  for (auto it = vars_.begin(); it != vars_.end(); ++it)
    if (it->key == key) {
      // erase() invalidates the iterator, so the loop must stop here. One removal is enough, as
      // both places that add a slot remove the old one first.
      vars_.erase(it);
      break;
    }
  vars_.push_back(Slot{key, var, nullptr});
  return *var;
}

namespace {
// Two-way binding of a line edit and a variable.
void bind(QLineEdit* e, TextVar& var) {
  e->setText(to_qstring(var.get()));
  // Both directions compare before they write, which ends the echo: typing sets the variable, the
  // variable notifies the edit, and the edit finds its own text and stops. Writing back regardless
  // would also move the cursor to the end.
  QObject::connect(e, &QLineEdit::textChanged, &var, [v = &var](const QString& t) {
    if (v->get() != t.toStdString()) v->set(t.toStdString());
  });
  var.observe(e, [e](const std::string& t) {
    if (e->text().toStdString() != t) e->setText(to_qstring(t));
  });
}
}  // namespace

// Adds a row with a text field about `width` characters wide. A non-empty `show` masks the input,
// and only its first UTF-16 unit is used.
QWidget* SettingsPanel::add_entry(Card& card, const std::string& key, const std::string& text, const std::string& hint,
                               const std::string& show, int width) {
  QWidget* cell = add_row(card, text, hint);
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(0, 5, 16, 5);
  auto* e = new QLineEdit(cell);
  set_look(e, "Field");
  e->setObjectName(to_qstring(key));
  e->setFixedWidth(chars(e->font(), width) + 14);
  if (!show.empty()) {
    // Every character shown as `show`, not as the style's own (larger) mask character.
    // A line edit reads its mask character from its style only when told that the style changed,
    // and the style takes the new rule only once polished.
    e->setStyleSheet(QString("QLineEdit { lineedit-password-character: %1; }").arg(to_qstring(show).at(0).unicode()));
    e->ensurePolished();
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(e, &changed);
    e->setEchoMode(QLineEdit::Password);
  }
  // The mask affects the display only: text() still returns the typed characters, so the variable
  // holds the real value.
  bind(e, var_for(key));
  h->addWidget(e);
  return cell;
}

// Adds a row with a drop-down list. An editable one accepts any text; a fixed one is limited to
// `values` plus the stored value.
QComboBox* SettingsPanel::add_combo(Card& card, const std::string& key, const std::string& text,
                                 const std::vector<std::string>& values, const std::string& hint, bool editable,
                                 int width) {
  QWidget* cell = add_row(card, text, hint);
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(0, 5, 16, 5);
  auto* c = new QComboBox(cell);
  set_look(c, "Field");
  c->setObjectName(to_qstring(key));
  c->setEditable(editable);
  for (const auto& v : values) c->addItem(to_qstring(v));
  c->setFixedWidth(chars(c->font(), width) + 30);
  TextVar& var = var_for(key);
  c->setCurrentText(to_qstring(var.get()));
  // On a fixed list setCurrentText ignores a text that is not among the items. A stored "apple"
  // with the items "auto" and "tesseract" would show as "auto", so it is appended and then
  // selected.
  if (!editable && c->findText(to_qstring(var.get())) < 0 && !var.get().empty()) {
    // A stored value outside the list is shown as it is.
    c->addItem(to_qstring(var.get()));
    c->setCurrentText(to_qstring(var.get()));
  }
  // Connected only after filling: the first addItem selects that item, and an earlier connection
  // would write it over the stored value.
  QObject::connect(c, &QComboBox::currentTextChanged, &var, [v = &var](const QString& t) {
    if (v->get() != t.toStdString()) v->set(t.toStdString());
  });
  var.observe(c, [c](const std::string& t) {
    if (c->currentText().toStdString() != t) c->setCurrentText(to_qstring(t));
  });
  h->addWidget(c);
  return c;
}

void SettingsPanel::add_toggle(Card& card, const std::string& key, const std::string& text, const std::string& hint) {
  QWidget* cell = add_row(card, text, hint);
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(0, 5, 16, 5);
  auto* t = new Toggle(cell, var_for(key), CARD);
  t->setObjectName(to_qstring(key));
  h->addWidget(t);
}

// Adds a slider with its value beside it. QSlider counts in whole numbers, so it moves over step
// indices, and the real value is kept as a double in numbers_.
void SettingsPanel::add_slider(Card& card, const std::string& key, const std::string& text, double lo, double hi,
                            double step, const std::string& unit, int decimals, const std::string& hint) {
  QWidget* cell = add_row(card, text, hint);
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(0, 5, 16, 5);
  h->setSpacing(8);
  // Each double has its own allocation, so the raw pointer held by the slot and by the slider's
  // handler stays valid as numbers_ grows.
  numbers_.push_back(std::make_unique<double>(slider_start(shell_.config()->value(key), lo, hi, step)));
  double* value = numbers_.back().get();
  for (auto it = vars_.begin(); it != vars_.end(); ++it)
    if (it->key == key) {
      vars_.erase(it);
      break;
    }
  // A slot with a number and no text: values() returns it as a JSON number, and set_text passes it
  // by.
  vars_.push_back(Slot{key, nullptr, value});

  auto* s = new QSlider(Qt::Horizontal, cell);
  s->setObjectName(to_qstring(key));
  // Rounded, since a division such as (2.0 - 0.15) / 0.05 may land just under 37 and a plain cast
  // would then lose the last step.
  const int steps = static_cast<int>(std::lround((hi - lo) / step));
  s->setRange(0, steps);
  s->setSingleStep(1);
  s->setPageStep(1);
  // The inverse of the handler below: with lo 0.15 and step 0.05 a value of 0.35 is index 4, and
  // index 4 gives 0.15 + 4 * 0.05 = 0.35 again.
  s->setValue(static_cast<int>(std::lround((*value - lo) / step)));
  s->setFixedSize(170, 20);
  s->setFocusPolicy(Qt::NoFocus);
  s->setStyleSheet(QString("QSlider::groove:horizontal { background: #1a3b6b; height: 10px; border: none; }"
                           "QSlider::handle:horizontal { background: %1; width: 20px; margin: 0; border: none; }"
                           "QSlider::handle:horizontal:hover { background: %2; }")
                       .arg(BRAND_ACCENT, BRAND_ACCENT2));
  auto* val = transparent_label(cell, "", BRAND_ACCENT2, ui_font(0, true));
  // A fixed width of 6 digits keeps the slider in place while the number changes its length.
  val->setFixedWidth(chars(ui_font(0, true), 6));
  auto show = [val, value, unit, decimals] {
    val->setText(to_qstring(format_fixed(*value, decimals) + unit));
  };
  show();
  // Connected after setValue, so building the row does not rewrite the starting value.
  // snap_to_grid gets the computed value before it is stored, as lo + i * step can carry a
  // floating-point remainder.
  QObject::connect(s, &QSlider::valueChanged, val, [=](int i) {
    *value = snap_to_grid(lo + i * step, lo, hi, step);
    show();
  });
  h->addWidget(s);
  h->addWidget(val);
}

// The panel's current state, saved or not, in slot order: sliders as numbers, all other fields as
// strings.
std::vector<std::pair<std::string, json>> SettingsPanel::values() const {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& s : vars_) {
    if (s.number) out.emplace_back(s.key, *s.number);
    else if (s.text) out.emplace_back(s.key, s.text->get());
  }
  return out;
}

// Returns null when no field has the key, which callers must tell apart from an empty string.
json SettingsPanel::value_of(const std::string& key) const {
  for (const auto& [k, v] : values())
    if (k == key) return v;
  return nullptr;
}

// Sets the variable rather than a widget; the widgets bound to it follow through their observers.
// A key without a text slot is ignored.
void SettingsPanel::set_text(const std::string& key, const std::string& text) {
  for (auto& s : vars_)
    if (s.key == key && s.text) s.text->set(text);
}

}  // namespace orvik
