// The status card on a real X server: reviewed screenshots of every state at two scales, and the
// pixels and layout rules that matter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "app/paths.h"
#include "support/image_compare.h"
#include "support/xvfb.h"
#include "ui/card_gestures.h"
#include "ui/look.h"
#include "ui/scale.h"
#include "ui/status_card.h"
#include "ui/status_text.h"

using namespace orvik;

namespace {

// Builds status cards off fixed content and checks them in two ways: by the pixels of a snapshot
// and by the lists of texts and items the card laid out. Card wraps the widget under test and
// feeds it plain statuses or answers, while kStates lists the contents that the image and corner
// tests go through. The scale is a global that each Card sets and resets, so it must be set before
// anything is measured with px. The last tests cover the spinner, the pill and the mouse gestures,
// and main prepares the display before Qt starts.
const char* kReady = "Наведите курсор на вопрос и нажмите F8. Двойной клик по карточке — тоже решить, правый — настройки.";

struct Card {
  ConfigPtr cfg = std::make_shared<Config>(default_cfg(false));
  std::unique_ptr<QWidget> win;
  StatusCard* card = nullptr;
  // The scale is set before the widgets are built, so that they are created at that size. It is
  // global, so two Cards alive at once must use the same scale. Leaving out the balance makes the
  // header show the site instead.
  explicit Card(double scale, std::optional<long long> balance = std::nullopt) {
    UI_SCALE = scale;
    win = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    card = new StatusCard(cfg, win.get());
    // Captured by value, because the card calls this long after the constructor's argument is
    // gone.
    card->set_balance_source([balance] { return balance; });
  }
  ~Card() { UI_SCALE = 1.0; }
  // Goes through parse_status, so the message itself picks the state: "📸 Снимаю экран…" gives
  // Work, and "Буфер обмена пуст" gives Info.
  void status(const std::string& text) {
    const StatusParts p = parse_status(text);
    card->show(p.state, p.title, p.body, p.chips);
  }
  void answer(const AnswerInfo& info) {
    const CardContent c = answer_content(info);
    card->show(c.state, c.title, c.body, c.chips, c.caption, true);
  }
  // Finds the first text that matches exactly, or gives null. The pointer leads into the card's
  // own list, so it is good only while that list stays unchanged.
  const StatusCard::Text* text(const std::string& t) const {
    for (const auto& x : card->texts())
      if (x.text == t) return &x;
    return nullptr;
  }
};

// Three sources give three chips: two carry leading numbers to strip, and the third is long enough
// to be cut and wrapped.
const AnswerInfo kAnswer = {.answers = {"Планирование, организация, мотивация и контроль"},
                            .num = "2",
                            .why = "Это четыре классические функции управления по Файолю.",
                            .sources = {"3 Лекция 3. Функции управления", "1.2 Семинар 2",
                                        "Очень длинное название источника про мотивацию персонала"},
                            .from_bank = false,
                            .found = true,
                            .clicked = false,
                            .secs = 2.46};
// The reverse of kAnswer in its flags, with two answers and neither an explanation nor sources, so
// that the card is also drawn without those parts.
const AnswerInfo kBank = {.answers = {"Делегирование", "Контроль"}, .num = "1, 3", .why = "", .sources = {},
                          .from_bank = true, .found = false, .clicked = true, .secs = 0.04};

using Fill = std::function<void(Card&)>;
// The names become part of the reference image names, so renaming a state here means renaming its
// images too.
const std::vector<std::pair<std::string, Fill>> kStates = {
    {"idle", [](Card& c) { c.card->show(CardState::Idle, "Готов к работе", kReady); }},
    {"work", [](Card& c) { c.status("🤖 Спрашиваю модель…\nВопрос 3 из экрана, 5 строк рядом"); }},
    {"answer", [](Card& c) { c.answer(kAnswer); }},
    {"bank", [](Card& c) { c.answer(kBank); }},
    {"error", [](Card& c) { c.status("❌ Нет связи с сервером\nПроверьте интернет и нажмите F8 ещё раз."); }},
    {"warn", [](Card& c) { c.status("⚠️ Горячие клавиши не работают\nДругая программа уже заняла F8."); }},
    {"background",
     [](Card& c) {
       c.card->show(CardState::Idle, "Работает в фоне",
                    "Наведите курсор на вопрос и нажмите F8. F6 — спрятать или показать эту карточку.");
     }},
};

QColor pixel(const QImage& img, double x, double y) { return img.pixelColor(static_cast<int>(x), static_cast<int>(y)); }

// Whether a region holds a saturated colour that is neither of the given text colours: the
// colour emoji font drew there, not a monochrome fallback or a missing-glyph box.
bool has_emoji_colours(const QImage& img, QRectF r, std::vector<QColor> except) {
  // The bounds are cut to whole pixels and the far edge is left out: a box from 36.0 to 50.5
  // covers rows 36 to 49.
  for (int y = static_cast<int>(r.top()); y < static_cast<int>(r.bottom()); ++y)
    for (int x = static_cast<int>(r.left()); x < static_cast<int>(r.right()); ++x) {
      const QColor c = img.pixelColor(x, y);
      // Pale and dark pixels are skipped: blurred glyph edges and the card's background must not
      // count as emoji colours.
      if (c.hsvSaturation() < 120 || c.value() < 180) continue;
      bool known = false;
      // Only the hue is compared, so lighter or darker shades of a text colour still match it.
      // Against a text hue of 215, a pixel of 208 is 7 away and known, while one of 230 is 15 away
      // and counts as emoji.
      for (const auto& e : except) known = known || std::abs(c.hsvHue() - e.hsvHue()) < 12;
      if (!known) return true;
    }
  return false;
}

}  // namespace

// The parameter is the UI scale; the tests below run once for each value given to the suite.
class CardScale : public ::testing::TestWithParam<double> {};

TEST_P(CardScale, EveryStateMatchesItsReviewedImage) {
  const double scale = GetParam();
  for (const auto& [name, fill] : kStates) {
    // A new Card for each state, so that nothing left from the previous one can show in the image.
    Card c(scale);
    fill(c);
    const QImage img = c.card->snapshot();
    // For example "card_idle_150". Any scale other than 1.0 gets "_150", so a third scale would
    // need its own suffix.
    const std::string ref = "card_" + name + (scale == 1.0 ? "_100" : "_150");
    // An empty string means the image matches; otherwise the returned text appears in the failure
    // message.
    EXPECT_EQ(test::check_reference(img, ref), "") << ref;
  }
}

TEST_P(CardScale, CornersShowTheWindowBackground) {
  const double scale = GetParam();
  for (const auto& [name, fill] : kStates) {
    Card c(scale);
    fill(c);
    const QImage img = c.card->snapshot();
    EXPECT_EQ(img.width(), px(440));
    EXPECT_EQ(img.height(), c.card->card_height());
    const QColor bg = color(BRAND_BG);
    // These are the last valid pixel indexes, one less than the size.
    const int w = img.width() - 1, h = img.height() - 1;
    for (auto [x, y] : {std::pair{0, 0}, {w, 0}, {0, h}, {w, h}, {1, 1}, {w - 1, h - 1}})
      EXPECT_EQ(img.pixelColor(x, y), bg) << name << " " << x << "," << y;
    // The straight edges carry the accent outline, the inside is the card.
    EXPECT_NE(img.pixelColor(w / 2, 0), bg) << name;
    EXPECT_NE(img.pixelColor(w / 2, h / 2), bg) << name;
  }
}

TEST_P(CardScale, ChipsAreCutAndWrapInsideTheCard) {
  Card c(GetParam());
  c.answer(kAnswer);
  std::vector<QRectF> chips;
  // The order of the items matters: the indexes used below follow the order of kAnswer's sources.
  for (const auto& it : c.card->items())
    if (it.kind == StatusCard::Item::Chip) chips.push_back(it.box);
  ASSERT_EQ(chips.size(), 3u);
  const int pad = px(18), W = px(440);
  for (const auto& r : chips) {
    EXPECT_LE(r.right(), W - pad);
    EXPECT_EQ(r.height(), px(24));
  }
  EXPECT_EQ(chips[0].left(), pad);
  EXPECT_EQ(chips[1].top(), chips[0].top());
  // The gap is a plain 6 pixels, not px(6), so it is the same at both scales. The row gap below
  // follows the same rule.
  EXPECT_EQ(chips[1].left(), chips[0].right() + 6);
  // The long third chip does not fit beside the others: it starts a new row.
  EXPECT_EQ(chips[2].left(), pad);
  EXPECT_EQ(chips[2].top(), chips[0].top() + px(24) + 6);
  // Leading numbers are gone; 56 characters are cut to 33 and "…".
  EXPECT_NE(c.text("📚 Лекция 3. Функции управления"), nullptr);
  // Only the leading "1.2" goes; the number at the end belongs to the title.
  EXPECT_NE(c.text("📚 Семинар 2"), nullptr);
  // The 33rd character is the space after "источника", and it stays before the "…".
  EXPECT_NE(c.text("📚 Очень длинное название источника …"), nullptr);
  // Chips are drawn: the pill fill is there and the 📚 is in colour.
  const QImage img = c.card->snapshot();
  // Sampled near the right edge at mid-height, past the end of the label, so that no letter covers
  // the fill.
  const QColor fill = pixel(img, chips[0].right() - 4, chips[0].center().y());
  // The differences of the three channels are added up: two channels off by one still pass, three
  // do not.
  EXPECT_LE(std::abs(fill.red() - 0x12) + std::abs(fill.green() - 0x3a) + std::abs(fill.blue() - 0x6e), 2);
  const auto* t = c.text("📚 Семинар 2");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(has_emoji_colours(img, QRectF(t->box.left(), t->box.top(), px(14), t->box.height()),
                                {color(BRAND_ACCENT2)}));
}

TEST_P(CardScale, LegendWrapsButAFirstEntryNeverMovesDown) {
  Card c(GetParam());
  // Labels so long that no two entries share a row, and the first is wider than the card.
  c.cfg->set("hotkey_solve", "<ctrl>+<alt>+<shift>+averyveryveryveryverylongkeynamethatgoesonandonandon");
  c.cfg->set("hotkey_panel", "<ctrl>+<alt>+<shift>+anotherquitelongkeyname");
  c.cfg->set("hotkey_status", "<ctrl>+<alt>+<shift>+thirdlongkeyname");
  c.cfg->set("hotkey_wrong", "<f5>");
  // The card shares this config object, so the keys must be set before show lays out the legend.
  c.card->show(CardState::Idle, "Готов к работе", "");
  // Starts below zero, so that a card without a separator fails the assertion below.
  double sep_y = -1;
  for (const auto& it : c.card->items())
    if (it.kind == StatusCard::Item::Separator) sep_y = it.box.top();
  ASSERT_GT(sep_y, 0);
  const auto* solve = c.text("решить");
  const auto* panel = c.text("настройки");
  const auto* status = c.text("скрыть");
  const auto* wrong = c.text("неверно");
  ASSERT_TRUE(solve && panel && status && wrong);
  const int pad = px(18);
  // The first text is only a fallback that keeps the pointer valid; the loop then looks for the
  // text at the left edge of the first legend row.
  const auto* first_key = &c.card->texts()[0];
  for (const auto& t : c.card->texts())
    if (t.box.top() == sep_y + px(10) && t.box.left() == pad) first_key = &t;
  EXPECT_EQ(first_key->box.top(), sep_y + px(10));  // the too-wide first entry stays on row one
  // Proves that the key really is wider than the space between the paddings, so the row-one check
  // above is a real test of the rule.
  EXPECT_GT(first_key->box.width(), px(440) - 2 * pad);
  EXPECT_GT(panel->box.top(), solve->box.top());
  EXPECT_GT(status->box.top(), panel->box.top());
  EXPECT_EQ(wrong->box.top(), status->box.top());  // short entries still share a row
  EXPECT_FALSE(c.text("F7"));                      // the hide hotkey is not in the legend

  // With the default keys the whole legend is one row.
  Card d(GetParam());
  d.card->show(CardState::Idle, "Готов к работе", kReady);
  // These are the first and the last entries, so equal tops mean that nothing wrapped.
  EXPECT_EQ(d.text("решить")->box.top(), d.text("неверно")->box.top());
  EXPECT_EQ(d.text("F8")->box.left(), pad);
}

TEST_P(CardScale, HeaderShowsTheBalanceOrTheSite) {
  {
    // Each case has its own block, so its Card is gone and the scale reset before the next one is
    // built.
    Card c(GetParam(), 21);
    c.card->show(CardState::Idle, "Готов к работе", kReady);
    // Russian plurals follow the last digits: 21 takes the singular "запрос", while 0 below takes
    // "запросов".
    const auto* t = c.text("💎 21 запрос");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->box.topLeft(), QPointF(px(70), px(36)));
    EXPECT_EQ(t->color, color(BRAND_LAMP));
    EXPECT_TRUE(t->font.bold());
    const QImage img = c.card->snapshot();
    // The diamond is drawn in colour, and the count in the lamp's yellow.
    EXPECT_TRUE(has_emoji_colours(img, QRectF(t->box.left(), t->box.top(), px(14), t->box.height()),
                                  {color(BRAND_LAMP)}));
    bool yellow = false;
    // Starts past the diamond, so that its colours cannot pass for the yellow of the count.
    for (int x = static_cast<int>(t->box.left()) + px(16); x < t->box.right(); ++x)
      for (int y = static_cast<int>(t->box.top()); y < t->box.bottom(); ++y) {
        const QColor p = img.pixelColor(x, y);
        // One clearly yellow pixel is enough, as blurred edges may miss the limits. (255, 210, 80)
        // passes, while white fails on blue.
        yellow = yellow || (p.red() > 200 && p.green() > 170 && p.blue() < 150);
      }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(c.text(APP_SITE), nullptr);
  }
  {
    // A balance of zero is still a known balance, so the count is shown and not the site.
    Card c(GetParam(), 0);
    c.card->show(CardState::Idle, "x");
    EXPECT_NE(c.text("💎 0 запросов"), nullptr);
  }
  {
    Card c(GetParam(), 21);
    // The source still returns 21, but with this provider the header must show the site.
    c.cfg->set("provider", "ollama");
    c.card->show(CardState::Idle, "x");
    const auto* t = c.text(APP_SITE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->color, color(BRAND_ACCENT2));
    EXPECT_LT(t->font.pixelSize(), ui_font(-2).pixelSize());
  }
  {
    Card c(GetParam(), std::nullopt);
    c.card->show(CardState::Idle, "x");
    EXPECT_NE(c.text(APP_SITE), nullptr);
    EXPECT_NE(c.text("Орвик Solver"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, CardScale, ::testing::Values(1.0, 1.5));

TEST(Card, PillAndSpinnerFollowTheState) {
  Card c(1.0);
  c.status("📸 Снимаю экран…");
  EXPECT_EQ(c.card->state(), CardState::Work);
  EXPECT_TRUE(c.card->spinning());
  EXPECT_NE(c.text("думаю"), nullptr);
  // The spinner turns by 30° a step.
  QElapsedTimer t;
  // The spinner moves only while events are processed. The loop stops at the first turn, or after
  // five seconds if none comes.
  t.start();
  while (c.card->spin() == 0 && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(c.card->spin() % 30, 0);
  // Needed beside the check above, because 0 is also a multiple of 30 and a spinner that never
  // moved would pass it.
  EXPECT_GT(c.card->spin(), 0);
  // The pill is the last item laid out. Its box is copied, because the next show lays the card out
  // again.
  const QRectF pill_work = c.card->items().back().box;

  c.status("Буфер обмена пуст");
  EXPECT_EQ(c.card->state(), CardState::Info);
  EXPECT_FALSE(c.card->spinning());
  EXPECT_NE(c.text("готово"), nullptr);
  EXPECT_EQ(c.text("думаю"), nullptr);
  // In the work state the pill is px(10) wider for the spinner (labels of equal length aside).
  c.card->show(CardState::Work, "a");
  const double w_work = c.card->items().back().box.width();
  c.card->show(CardState::Idle, "a");
  const double w_idle = c.card->items().back().box.width();
  EXPECT_GT(w_work, w_idle);
  // The right edge is fixed, 440 - 16 = 424 at this scale, so a wider pill grows to the left.
  EXPECT_EQ(pill_work.right(), px(440) - px(16));
}

TEST(Card, GesturesDragSolveAndPanel) {
  UI_SCALE = 1.0;
  QWidget win(nullptr, Qt::Window | Qt::FramelessWindowHint);
  auto* child = new QWidget(&win);
  child->setGeometry(0, 0, 200, 100);
  win.resize(200, 100);
  win.move(100, 100);
  int solves = 0, panels = 0;
  new CardGestures(&win, child, {[&] { ++solves; }, [&] { ++panels; }});

  // sendEvent delivers the event before it returns, so it can live on the stack and the result can
  // be checked on the next line.
  auto send = [&](QEvent::Type type, QPointF local, QPointF global, Qt::MouseButton b, Qt::MouseButtons held) {
    QMouseEvent e(type, local, global, b, held, Qt::NoModifier);
    QApplication::sendEvent(child, &e);
  };
  send(QEvent::MouseButtonPress, {10, 20}, {110, 120}, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, {60, 70}, {400, 300}, Qt::NoButton, Qt::LeftButton);
  // The press at local (10, 20) sets the offset, so the pointer at (400, 300) puts the window at
  // (390, 280). Using the move's own local point (60, 70) would give (340, 230).
  EXPECT_EQ(win.pos(), QPoint(390, 280));  // the grabbed point stays under the pointer
  send(QEvent::MouseButtonRelease, {60, 70}, {400, 300}, Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseMove, {60, 70}, {500, 500}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(win.pos(), QPoint(390, 280));  // no button held: no move

  send(QEvent::MouseButtonDblClick, {10, 10}, {400, 300}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(solves, 1);
  send(QEvent::MouseButtonPress, {10, 10}, {400, 300}, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(panels, 1);
  send(QEvent::MouseButtonPress, {10, 10}, {400, 300}, Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_EQ(panels, 1);
  // A quick second right click comes as a double click: it toggles the panel back, and solves nothing.
  send(QEvent::MouseButtonRelease, {10, 10}, {400, 300}, Qt::RightButton, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, {10, 10}, {400, 300}, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(panels, 2);
  EXPECT_EQ(solves, 1);

  // What opens the panel depends on the platform: the middle button and Ctrl with the left button
  // count on a Mac, but the middle button does not on Linux, nor Ctrl with the left button on
  // Windows.
  EXPECT_TRUE(is_panel_click(Qt::RightButton, Qt::NoModifier, Platform::Linux));
  EXPECT_FALSE(is_panel_click(Qt::MiddleButton, Qt::NoModifier, Platform::Linux));
  EXPECT_FALSE(is_panel_click(Qt::LeftButton, Qt::ControlModifier, Platform::Windows));
  EXPECT_TRUE(is_panel_click(Qt::MiddleButton, Qt::NoModifier, Platform::Mac));
  EXPECT_TRUE(is_panel_click(Qt::LeftButton, Qt::ControlModifier, Platform::Mac));
}

int main(int argc, char** argv) {
  // The display must be ready first, because QApplication connects to it when it is constructed.
  orvik::test::ensure_xvfb();
  orvik::init_paths();
  // Qt reads this when the application object is created, so it must be set before. Scaling by Qt
  // on top of UI_SCALE would change the pixel sizes the tests expect.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
