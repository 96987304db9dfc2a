// The settings panel's account page: where answers come from and the hosted service's account.
// Rebuilt from scratch whenever the account changes.
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "model/account.h"
#include "model/hosted.h"
#include "model/settings.h"
#include "ui/account_page.h"
#include "ui/login_window.h"
#include "ui/gfx.h"
#include "ui/look.h"
#include "ui/settings_panel.h"
#include "ui/shell_link.h"
#include "ui/status_text.h"
#include "ui/theme.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {
// Reads a count from account data without letting it throw: null gives `def`, and so does anything
// `json_int` rejects with an exception. The page can therefore draw a row even when one figure is
// malformed.
long long num(const json& v, long long def) {
  try {
    return v.is_null() ? def : json_int(v);
  } catch (...) {
    return def;
  }
}
// Gives the figure as text for `rules_line`. The `contains` test has to come before the indexing,
// because `rules` is const and indexing a const object cannot insert a missing key. A key that is
// present but null also takes `def`.
std::string field(const json& rules, const char* key, const char* def) {
  if (rules.is_object() && rules.contains(key) && !rules[key].is_null()) return json_text(rules[key]);
  return def;
}
}  // namespace

QImage progress_bar(int w, int h, long long got, long long cap) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(color("#0a2147"));
  if (cap != 0) {
    // Dividing as doubles keeps the fraction that integer division would drop: with w = 260, 5 of
    // 20 gives 65 pixels. Earnings above the cap stop at the full width.
    const int fw = static_cast<int>(w * std::min(1.0, static_cast<double>(got) / static_cast<double>(cap)));
    // A zero or negative width leaves just the background. The painter lives in this inner scope,
    // so it has finished with the image before the image is returned.
    if (fw > 0) {
      QPainter p(&img);
      p.fillRect(0, 0, fw, h, color(BRAND_ACCENT));
    }
  }
  return img;
}

// Each figure falls back on its own, so rules holding only a `task` of 3 read +3 there and keep 1,
// 10 and 2 elsewhere.
std::string rules_line(const json& rules) {
  return "📚 +" + field(rules, "task", "2") + " за задачу в тренажёре  ·  ⏱ +" + field(rules, "site_reward", "1") +
         " за " + field(rules, "site_minutes", "10") + " мин на сайте  ·  💬 +" + field(rules, "rep", "2") +
         " за плюс репутации в беседе.  Вопросы из базы ответов — бесплатно.";
}

std::string balance_caption(std::optional<long long> balance) {
  // Only an empty optional counts as unknown; a balance of 0 goes on to the plural forms.
  if (!balance) return "запросов осталось";
  return plural_ru(*balance, "запрос остался", "запроса осталось", "запросов осталось");
}

// Clears the page, then adds the provider card and takes one of three ways: a note for a custom
// server, a sign-in card when no key is stored, or the account details. The first two return
// early, so code added at the end runs only for a signed-in hosted account.
void SettingsPanel::build_account_page() {
  QWidget* pg = page("account");
  auto* v = static_cast<QVBoxLayout*>(pg->layout());
  // Takes items from the front and leaves the last one in the layout.
  while (v->count() > 1) {
    QLayoutItem* it = v->takeAt(0);
    if (QWidget* w = it->widget()) {
      // Taking an item out of the layout leaves its widget a child of the page, so it is hidden at
      // once. Deletion is deferred because the rebuild can be running inside a signal from a combo
      // box on this very page.
      w->hide();
      w->deleteLater();
    }
    // `takeAt` hands over ownership of the layout item, and deleting it does not delete the
    // widget.
    delete it;
  }
  // The handlers below capture this reference and run after the method has returned, so the
  // ShellLink object must outlive the widgets.
  ShellLink& shell = shell_;
  const bool hosted = is_orvik(*shell.config());

  Card src = add_card("account", "Откуда брать ответы");
  QWidget* cell = add_row(src, "Модель", "«Орвик» — по ключу из бота; «свой сервер» — вкладка «Модель»");
  auto* h = new QHBoxLayout(cell);
  h->setContentsMargins(0, 5, 16, 5);
  auto* combo = new QComboBox(cell);
  combo->setObjectName("provider");
  set_look(combo, "Field");
  combo->addItems({QString::fromUtf8("Орвик (по ключу)"), QString::fromUtf8("Свой сервер")});
  combo->setCurrentIndex(hosted ? 0 : 1);
  combo->setFixedWidth(QFontMetrics(combo->font()).horizontalAdvance(QString(20, QChar('0'))) + 30);
  h->addWidget(combo);
  // `textActivated` fires on a user's choice and not on `setCurrentIndex`, so filling the box
  // during a rebuild cannot start another rebuild.
  QObject::connect(combo, &QComboBox::textActivated, this, [this, &shell](const QString& t) {
    shell.config()->set("provider", t.startsWith(QString::fromUtf8("Орвик")) ? "orvik" : "custom");
    shell.config()->save();
    // The choice is stored before this call because the rebuild reads the provider back from the
    // config. The old combo box survives until its deferred deletion, so the handler can carry on.
    build_account_page();
    if (is_orvik(*shell.config())) {
      if (!shell.config()->str("orvik_key").empty()) {
        // The detached thread holds its own copies of the config and queue handles and touches
        // neither the panel nor the shell.
        std::thread([c = shell.config(), queue = shell.queue()] { orvik::refresh_account(c, queue); }).detach();
      } else {
        shell.show_login("");
      }
    }
  });
  if (!hosted) {
    auto* l = transparent_label(src.frame, "Используется ваш сервер: настройки на вкладке «Модель».", BRAND_MUTED, ui_font(-2));
    l->setObjectName("custom_note");
    l->setContentsMargins(16, 0, 0, 12);
    src.grid->addWidget(l, src.next_row++, 0, 1, 2, Qt::AlignLeft);
    return;
  }

  Card acc = add_card("account", "Аккаунт «Орвика»");
  const std::string key = shell.config()->str("orvik_key");
  if (key.empty()) {
    auto* l = transparent_label(acc.frame, "Вы ещё не вошли. Получите ключ в боте командой /solver — новичкам запросы в подарок.",
                    BRAND_TEXT, ui_font(0));
    l->setObjectName("signed_out");
    l->setContentsMargins(16, 8, 0, 8);
    wrap_at(l, px(560));
    acc.grid->addWidget(l, 1, 0, 1, 2, Qt::AlignLeft);
    auto* row = new QWidget(acc.frame);
    auto* rh = new QHBoxLayout(row);
    rh->setContentsMargins(16, 0, 0, 14);
    rh->setSpacing(8);
    auto* in = new PillButton(row, "Войти по ключу", [&shell] { shell.show_login(""); }, "accent", CARD);
    in->setObjectName("sign_in");
    rh->addWidget(in);
    auto* bot = new PillButton(row, "Открыть бота", [] { QDesktopServices::openUrl(QUrl(to_qstring(bot_link()))); }, "ghost", CARD);
    bot->setObjectName("open_bot");
    rh->addWidget(bot);
    acc.grid->addWidget(row, 2, 0, 1, 2, Qt::AlignLeft);
    return;
  }

  // One copy of the account feeds the balance, name, earnings and rules below.
  const Account a = ACCOUNT.get();
  // Balance and who is signed in.
  auto* top = new QWidget(acc.frame);
  auto* th = new QHBoxLayout(top);
  th->setContentsMargins(16, 8, 16, 4);
  th->setSpacing(0);
  th->addWidget(transparent_label(top, "💎", BRAND_LAMP, ui_font(14)));
  th->addSpacing(10);
  auto* bal_col = new QVBoxLayout();
  bal_col->setSpacing(0);
  auto* bal = transparent_label(top, a.balance ? std::to_string(*a.balance) : "…", "#ffffff", ui_font(14, true));
  bal->setObjectName("balance");
  auto* cap = transparent_label(top, balance_caption(a.balance), BRAND_MUTED, ui_font(-2));
  cap->setObjectName("balance_caption");
  bal_col->addWidget(bal);
  bal_col->addWidget(cap);
  th->addLayout(bal_col);
  th->addStretch(1);
  auto* who_col = new QVBoxLayout();
  who_col->setSpacing(0);
  auto* who = transparent_label(top, a.name.empty() ? "Студент" : a.name, BRAND_TEXT, ui_font(0, true));
  who->setObjectName("name");
  who->setAlignment(Qt::AlignRight);
  // Shows at most the first three characters, so "abcdef" appears as "abc•••". Cutting the QString
  // counts UTF-16 units instead of bytes.
  auto* k = transparent_label(top, "ключ " + QString::fromStdString(key).left(3).toStdString() + "•••", BRAND_MUTED, ui_font(-2));
  k->setObjectName("key");
  k->setAlignment(Qt::AlignRight);
  who_col->addWidget(who);
  who_col->addWidget(k);
  th->addLayout(who_col);
  acc.grid->addWidget(top, 1, 0, 1, 2);

  // Today's earnings.
  const struct {
    // Serves both as the lookup key in `today` and as the suffix of the row's object name, such as
    // "today_site".
    const char* key;
    const char* title;
  } rows[] = {{"trainer", "📚 Тренажёры"}, {"site", "⏱ Время на сайте"}, {"chat", "💬 Беседа"}};
  int r = 2;
  for (const auto& row : rows) {
    // A missing entry becomes null and then 0/0, which draws an empty bar, so the row stays in
    // place before any figures arrive.
    const json e = a.today.is_object() && a.today.contains(row.key) ? a.today[row.key] : json();
    const long long got = e.is_object() ? num(e.value("got", json()), 0) : 0;
    const long long capv = e.is_object() ? num(e.value("cap", json()), 0) : 0;
    auto* w = new QWidget(acc.frame);
    w->setObjectName(QString("today_") + row.key);
    auto* rh = new QHBoxLayout(w);
    rh->setContentsMargins(16, 3, 16, 3);
    rh->setSpacing(0);
    auto* t = transparent_label(w, row.title, BRAND_TEXT, ui_font(-1));
    // Each row has its own layout, so a shared fixed title width is what lines the bars up.
    t->setFixedWidth(QFontMetrics(ui_font(-1)).horizontalAdvance(QString(19, QChar('0'))));
    rh->addWidget(t);
    rh->addSpacing(8);
    auto* bar = new QLabel(w);
    bar->setObjectName("bar");
    bar->setPixmap(gfx_photo(progress_bar(px(260), px(8), got, capv)));
    rh->addWidget(bar);
    rh->addSpacing(8);
    // The text is not capped as the bar is: 25 of 20 reads "25/20" beside a full bar.
    auto* txt = transparent_label(w, std::to_string(got) + "/" + std::to_string(capv) + " сегодня", BRAND_MUTED, ui_font(-2));
    txt->setObjectName("figures");
    rh->addWidget(txt);
    rh->addStretch(1);
    acc.grid->addWidget(w, r++, 0, 1, 2);
  }

  auto* btns = new QWidget(acc.frame);
  auto* bh = new QHBoxLayout(btns);
  bh->setContentsMargins(16, 10, 0, 14);
  bh->setSpacing(8);
  auto* refresh = new PillButton(btns, "Обновить", [&shell] {
    std::thread([c = shell.config(), queue = shell.queue()] { orvik::refresh_account(c, queue); }).detach();
  }, "ghost", CARD);
  refresh->setObjectName("refresh");
  bh->addWidget(refresh);
  auto* earn = new PillButton(btns, "Заработать запросы", [] {
    QDesktopServices::openUrl(QUrl(QString("https://") + APP_SITE + "/solver"));
  }, "accent", CARD);
  earn->setObjectName("earn");
  bh->addWidget(earn);
  // Sign-out rebuilds this page, so it runs after the button's own press handling is over.
  auto* out = new PillButton(btns, "Выйти", [&shell] { shell.later(0, [&shell] { shell.logout(); }); }, "danger", CARD);
  out->setObjectName("sign_out");
  bh->addWidget(out);
  // The three earnings rows fill grid rows 2 to 4, so the buttons take row 5; another earnings row
  // would need this number raised.
  acc.grid->addWidget(btns, 5, 0, 1, 2, Qt::AlignLeft);

  // Without any rules the card is left out, so the defaults in `rules_line` only fill gaps in a
  // partial set.
  if (a.rules.is_object() && !a.rules.empty()) {
    Card rc = add_card("account");
    auto* l = transparent_label(rc.frame, rules_line(a.rules), BRAND_ACCENT2, ui_font(-2));
    l->setObjectName("rules");
    l->setContentsMargins(16, 10, 0, 10);
    wrap_at(l, px(580));
    rc.grid->addWidget(l, 1, 0, 1, 2, Qt::AlignLeft);
  }
}

}  // namespace orvik
