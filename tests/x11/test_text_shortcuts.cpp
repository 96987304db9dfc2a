// Clipboard shortcuts of text fields with real key presses in the Latin and the Russian layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "support/fake_keyboard.h"
#include "support/qt_app.h"
#include "support/qt_keys.h"
#include "support/x11_probe.h"
#include "support/xkb_group.h"
#include "support/xvfb.h"
#include "ui/text_shortcuts.h"

using namespace orvik;

namespace {

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_window_manager();
    QApplication& app = test::qt_app();
    kb_ = std::make_unique<test::FakeKeyboard>();
    ASSERT_TRUE(test::use_us_ru_layouts());
    test::lock_group(0);
    setup_text_shortcuts(app, [this](const std::string& s) { statuses_.push_back(s); });
    win_ = std::make_unique<QWidget>();
    auto* v = new QVBoxLayout(win_.get());
    field_ = new QLineEdit(win_.get());
    editable_ = new QComboBox(win_.get());
    editable_->setEditable(true);
    fixed_ = new QComboBox(win_.get());
    fixed_->addItems({"ocr", "vision"});
    for (QWidget* w : {static_cast<QWidget*>(field_), static_cast<QWidget*>(editable_), static_cast<QWidget*>(fixed_)})
      v->addWidget(w);
    win_->show();
    win_->activateWindow();
    focus(field_);
  }
  void TearDown() override { test::lock_group(0); }
  void focus(QWidget* w) { ASSERT_TRUE(test::give_keyboard_focus(w)); }
  void ctrl(const std::string& key) { ASSERT_TRUE(test::tap_handled(*kb_, key, {"Control_L"})) << key; }
  std::vector<std::string> statuses_;
  std::unique_ptr<QWidget> win_;
  QLineEdit* field_ = nullptr;
  QComboBox* editable_ = nullptr;
  QComboBox* fixed_ = nullptr;
  std::unique_ptr<test::FakeKeyboard> kb_;
};

}  // namespace

TEST(ShortcutAction, RecognisesKeysByEveryIdentifier) {
  struct Case {
    std::string sym, typed;
    int vk;
    Platform platform;
    std::optional<TextAction> want;
  };
  const std::vector<Case> cases = {
      {"v", "", 0, Platform::Linux, TextAction::Paste},
      {"Cyrillic_em", "", 0, Platform::Linux, TextAction::Paste},
      {"V", "", 0, Platform::Linux, TextAction::Paste},  // Shift or Caps Lock
      {"", "С", 0, Platform::Linux, TextAction::Copy},  // Cyrillic Es, typed
      {"", "\x18", 0, Platform::Linux, TextAction::Cut},
      {"Cyrillic_ef", "", 0, Platform::Linux, TextAction::SelectAll},
      {"??", "", 86, Platform::Windows, TextAction::Paste},
      {"??", "", 86, Platform::Linux, std::nullopt},
      {"z", "\x1a", 0, Platform::Linux, std::nullopt},
      {"y", "", 0, Platform::Linux, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_action(c.sym, c.typed, c.vk, c.platform), c.want) << c.sym;
}

TEST_F(Shortcuts, PasteTrimsAndReplacesTheSelectionInBothLayouts) {
  for (int group : {0, 1}) {
    test::lock_group(group);
    field_->setText("old text");
    field_->setSelection(0, 3);
    QGuiApplication::clipboard()->setText("  word\n");
    ctrl("v");
    EXPECT_EQ(field_->text().toStdString(), "word text") << "group " << group;
  }
}

TEST_F(Shortcuts, CopyCutAndSelectAllInTheRussianLayout) {
  test::lock_group(1);
  field_->setText("abc");
  field_->setCursorPosition(1);
  ctrl("a");
  EXPECT_EQ(field_->selectedText().toStdString(), "abc");
  EXPECT_EQ(field_->cursorPosition(), 3);
  ctrl("c");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "abc");
  field_->setText("xyz");
  field_->selectAll();
  ctrl("x");
  EXPECT_EQ(field_->text().toStdString(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "xyz");
}

TEST_F(Shortcuts, EmptyClipboardChangesNothingAndSaysSo) {
  QGuiApplication::clipboard()->clear();
  test::pump_events(50);
  field_->setText("keep");
  ctrl("v");
  EXPECT_EQ(field_->text().toStdString(), "keep");
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.back(), "Буфер обмена пуст");
}

TEST_F(Shortcuts, EditableDropDownTakesAPaste) {
  focus(editable_->lineEdit());
  for (int group : {0, 1}) {
    test::lock_group(group);
    editable_->setEditText("");
    QGuiApplication::clipboard()->setText("  model-x\n");
    ctrl("v");
    EXPECT_EQ(editable_->currentText().toStdString(), "model-x") << "group " << group;
  }
}

TEST_F(Shortcuts, ReadOnlyDropDownIsNeverChanged) {
  focus(fixed_);
  fixed_->setCurrentIndex(1);
  QGuiApplication::clipboard()->setText("ocr");
  ctrl("v");
  ctrl("x");
  EXPECT_EQ(fixed_->currentText().toStdString(), "vision");
  TextShortcuts* t = text_shortcuts();
  ASSERT_NE(t, nullptr);
  t->clear(fixed_);
  t->paste(fixed_);
  EXPECT_EQ(fixed_->currentText().toStdString(), "vision");
}

TEST_F(Shortcuts, ReadOnlyDropDownCopiesItsValueInBothLayouts) {
  focus(fixed_);
  for (int group : {0, 1}) {
    test::lock_group(group);
    fixed_->setCurrentIndex(group == 0 ? 1 : 0);
    QGuiApplication::clipboard()->setText("прежнее");
    ctrl("a");  // selects the value: neither opens the list nor changes the value
    EXPECT_EQ(fixed_->currentIndex(), group == 0 ? 1 : 0);
    ctrl("c");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fixed_->currentText()) << "group " << group;
  }
  EXPECT_TRUE(fixed_->hasFocus());
}

TEST_F(Shortcuts, RightClickOpensTheMenuOnceAtThePointerAndItsPasteWorks) {
  TextShortcuts* t = text_shortcuts();
  ASSERT_NE(t, nullptr);
  // The field of SetUp has the focus; the click goes to the editable drop-down's text part, and
  // the menu works on the drop-down. (No selection here: on X11 a selection made in a field that
  // has no focus can be dropped at any moment, when the primary selection changes hands.)
  QGuiApplication::clipboard()->setText("  new\n");
  int opened = 0, handled = 0;
  std::vector<std::string> items;
  QPoint menu_at;
  QObject::connect(t->menu(), &QMenu::aboutToShow, [&] { ++opened; });
  // The menu runs its own event loop until an item is chosen: look at it and choose from a timer.
  // A second opening for the same click (it would come right after the first closes, within the
  // same press) is closed at once, so that the test cannot hang in it.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    QMenu* m = t->menu();
    if (!m->isVisible() || handled == opened) return;
    handled = opened;
    if (opened > 1) {
      m->close();
      return;
    }
    for (QAction* a : m->actions()) items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    menu_at = m->geometry().topLeft();
    const QPoint item = m->mapToGlobal(m->actionGeometry(m->actions().front()).center());
    test::x11_click(item.x(), item.y());
  });
  look.start(20);
  QLineEdit* text_part = editable_->lineEdit();
  const QPoint at = text_part->mapToGlobal(QPoint(12, text_part->height() / 2));
  test::x11_click(at.x(), at.y(), 3);
  ASSERT_TRUE(test::pump_until([&] { return handled >= 1 && !t->menu()->isVisible(); }, 10000));

  EXPECT_EQ(items, (std::vector<std::string>{"Вставить", "Копировать", "Вырезать", "-", "Выделить всё", "Очистить"}));
  EXPECT_EQ(menu_at, at);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(editable_->currentText().toStdString(), "new");  // trimmed
  EXPECT_EQ(t->menu_field(), editable_);
  EXPECT_TRUE(test::pump_until([&] { return editable_->hasFocus(); }, 5000));
  // The menu let go of the keyboard: a shortcut typed now reaches the drop-down.
  ctrl("a");
  EXPECT_EQ(text_part->selectedText().toStdString(), "new");
}

TEST_F(Shortcuts, MenuSelectAllKeepsTheCursorAndClearEmptiesTheField) {
  TextShortcuts* t = text_shortcuts();
  ASSERT_NE(t, nullptr);
  field_->setText("abc");
  field_->setCursorPosition(0);
  t->select_all(field_, false);
  EXPECT_EQ(field_->selectedText().toStdString(), "abc");
  EXPECT_EQ(field_->cursorPosition(), 0);
  t->clear(field_);
  EXPECT_EQ(field_->text().toStdString(), "");
}
