#include "ui/text_shortcuts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <map>

#include "app/utf8.h"
#include "platform/keysym_name.h"

namespace orvik {

namespace {

const std::map<std::string, TextAction>& letters() {
  static const std::map<std::string, TextAction> t = {
      {"v", TextAction::Paste},     {"м", TextAction::Paste},     {"Cyrillic_em", TextAction::Paste},
      {"c", TextAction::Copy},      {"с", TextAction::Copy},      {"Cyrillic_es", TextAction::Copy},
      {"x", TextAction::Cut},       {"ч", TextAction::Cut},       {"Cyrillic_che", TextAction::Cut},
      {"a", TextAction::SelectAll}, {"ф", TextAction::SelectAll}, {"Cyrillic_ef", TextAction::SelectAll},
  };
  return t;
}

const std::map<std::string, TextAction>& controls() {
  static const std::map<std::string, TextAction> t = {
      {"\x16", TextAction::Paste}, {"\x03", TextAction::Copy}, {"\x18", TextAction::Cut}, {"\x01", TextAction::SelectAll}};
  return t;
}

std::optional<TextAction> find(const std::map<std::string, TextAction>& t, const std::string& k) {
  auto it = t.find(k);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// The line edit a field edits: itself, or an editable drop-down's; null for read-only drop-downs.
QLineEdit* editor_of(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e;
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->isEditable() ? c->lineEdit() : nullptr;
  return nullptr;
}

// The field an event target belongs to: a line edit, or the drop-down owning it.
QWidget* field_of(QObject* obj) {
  auto* w = qobject_cast<QWidget*>(obj);
  if (!w) return nullptr;
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (auto* c = qobject_cast<QComboBox*>(e->parentWidget())) return c;
    return e;
  }
  if (qobject_cast<QComboBox*>(w)) return w;
  return nullptr;
}

bool writable(QLineEdit* e) { return e && !e->isReadOnly(); }

// Copy: the field's own copy of its selection; a read-only drop-down has no text editor, and its
// one piece of text, the shown value, is what it copies.
void copy_from(QWidget* field) {
  if (QLineEdit* e = editor_of(field)) {
    e->copy();
  } else if (auto* c = qobject_cast<QComboBox*>(field); c && !c->currentText().isEmpty()) {
    QGuiApplication::clipboard()->setText(c->currentText());
  }
}

}  // namespace

std::optional<TextAction> shortcut_action(const std::string& keysym_name, const std::string& typed, int virtual_key,
                                          Platform platform) {
  if (auto a = find(letters(), keysym_name)) return a;
  if (auto a = find(letters(), utf8::lower(keysym_name))) return a;
  if (auto a = find(letters(), utf8::lower(typed))) return a;
  if (auto a = find(controls(), typed)) return a;
  if (platform == Platform::Windows) {
    switch (virtual_key) {
      case 86: return TextAction::Paste;
      case 67: return TextAction::Copy;
      case 88: return TextAction::Cut;
      case 65: return TextAction::SelectAll;
      default: break;
    }
  }
  return std::nullopt;
}

void paste_into(QWidget* field, const std::function<void(const std::string&)>& status) {
  if (!field) return;
  const QString clip = QGuiApplication::clipboard()->text();
  if (clip.isEmpty()) {
    if (status) status("Буфер обмена пуст");
    return;
  }
  QLineEdit* e = editor_of(field);
  if (!writable(e)) return;  // read-only fields never change
  const QString text = clip.trimmed();
  if (e->hasSelectedText()) e->del();
  e->insert(text);
}

TextShortcuts::TextShortcuts(QApplication& app, std::function<void(const std::string&)> status)
    : QObject(&app), status_(std::move(status)) {
  menu_ = new QMenu();
  menu_->setTearOffEnabled(false);
  menu_->addAction(QString::fromUtf8("Вставить"), [this] { paste(ctx_widget_); });
  menu_->addAction(QString::fromUtf8("Копировать"), [this] { copy_from(ctx_widget_); });
  menu_->addAction(QString::fromUtf8("Вырезать"), [this] {
    if (QLineEdit* e = editor_of(ctx_widget_); writable(e)) e->cut();
  });
  menu_->addSeparator();
  menu_->addAction(QString::fromUtf8("Выделить всё"), [this] { select_all(ctx_widget_, false); });
  menu_->addAction(QString::fromUtf8("Очистить"), [this] { clear(ctx_widget_); });
  connect(&app, &QObject::destroyed, menu_, [m = menu_] { delete m; });
  app.installEventFilter(this);
}

void TextShortcuts::paste(QWidget* field) { paste_into(field, status_); }

void TextShortcuts::select_all(QWidget* field, bool cursor_to_end) {
  QLineEdit* e = editor_of(field);
  if (!e) {
    // A read-only drop-down's whole text is its value, which copy takes as it is: selecting
    // everything there only has to keep the keys on the field rather than opening its list.
    if (field) field->setFocus(Qt::ShortcutFocusReason);
    return;
  }
  if (cursor_to_end) {
    e->selectAll();  // the cursor ends at the end of the text
  } else {
    // Select everything; the cursor stays at the start when it was there (a line edit's cursor
    // is always one end of its selection, so a cursor inside the text goes to the end).
    const int n = static_cast<int>(e->text().size());
    if (e->cursorPosition() == 0) e->setSelection(n, -n);
    else e->setSelection(0, n);
  }
}

void TextShortcuts::clear(QWidget* field) {
  if (QLineEdit* e = editor_of(field); writable(e)) e->clear();
}

void TextShortcuts::open_menu(QWidget* field, const QPoint& global) {
  ctx_widget_ = field;
  field->setFocus(Qt::PopupFocusReason);
  menu_->exec(global);
}

bool TextShortcuts::eventFilter(QObject* obj, QEvent* ev) {
  const auto type = ev->type();
  if (type != QEvent::KeyPress && type != QEvent::ContextMenu && type != QEvent::MouseButtonPress &&
      type != QEvent::ShortcutOverride)
    return false;
  QWidget* field = field_of(obj);
  if (!field) return false;
  // Keys of an editable drop-down go to the drop-down (its line edit only stands in for it as
  // the focus target), which feeds them to the line edit directly, past every event filter: so
  // they are handled here, on the drop-down. Mouse presses go to the line edit under the pointer.
  const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
  if (key && field != obj) return false;

  if (type == QEvent::ContextMenu) {
    // A right click opened the menu on its press already; the context-menu event that the toolkit
    // sends after that press must not open it a second time (nor the field's own menu).
    auto* ce = static_cast<QContextMenuEvent*>(ev);
    if (ce->reason() != QContextMenuEvent::Mouse) open_menu(field, ce->globalPos());
    return true;
  }
  if (type == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(ev);
    if (me->button() != Qt::RightButton) return false;
    open_menu(field, me->globalPosition().toPoint());
    return true;
  }
  auto* ke = static_cast<QKeyEvent*>(ev);
  if (!(ke->modifiers() & Qt::ControlModifier)) return false;
  const auto action =
      shortcut_action(keysym_name(ke->nativeVirtualKey()), ke->text().toStdString(), 0, THIS_PLATFORM);
  if (!action) return false;
  if (type == QEvent::ShortcutOverride) {
    // Keep window shortcuts away from the keys this handler owns.
    ev->accept();
    return true;
  }
  QLineEdit* e = editor_of(field);
  switch (*action) {
    case TextAction::SelectAll: select_all(field, true); break;
    case TextAction::Paste: paste(field); break;
    case TextAction::Copy: copy_from(field); break;
    case TextAction::Cut:
      if (writable(e)) e->cut();
      break;
  }
  return true;
}

namespace {
QPointer<QObject> installed;
}

TextShortcuts* text_shortcuts() { return static_cast<TextShortcuts*>(installed.data()); }

TextShortcuts* setup_text_shortcuts(QApplication& app, std::function<void(const std::string&)> status) {
  if (installed) {
    auto* t = static_cast<TextShortcuts*>(installed.data());
    t->set_status(std::move(status));
    return t;
  }
  auto* t = new TextShortcuts(app, std::move(status));
  installed = t;
  return t;
}

}  // namespace orvik
