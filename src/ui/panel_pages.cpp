// The contents of the settings panel's pages (all but the account page).
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/paths.h"
#include "ui/shell_link.h"
#include "kb/answer_bank.h"
#include "platform/desktop.h"
#include "kb/knowledge.h"
#include "ui/highlight.h"
#include "ui/look.h"
#include "ui/theme.h"
#include "ui/on_click.h"
#include "ui/panel_values.h"
#include "ui/settings_panel.h"
#include "ui/qt_text.h"

namespace orvik {

namespace {
// Only records the wrap width as a property. The size cannot be worked out yet, because across()
// sets the margins later and they count towards it.
QLabel* note(QWidget* parent, const std::string& text, const char* fg, const QFont& f, int wrap) {
  auto* l = new QLabel(to_qstring(text), parent);
  l->setFont(f);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(fg));
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setProperty("wrap", wrap);
  return l;
}
// A line across both columns of a card's next row, wrapping at the width its note was made with.
void across(Card& c, QLabel* l, int left, int top, int right, int bottom) {
  // Margins come first: wrap_at reads them and then fixes the label's size, so margins set
  // afterwards would cut into the text.
  l->setContentsMargins(left, top, right, bottom);
  wrap_at(l, l->property("wrap").toInt());
  c.grid->addWidget(l, c.next_row++, 0, 1, 2, Qt::AlignLeft);
}
// Works on a QString because a Cyrillic letter takes two bytes in UTF-8, and upper-casing single
// bytes would not change it. An empty text is returned as it is.
std::string capitalized(const std::string& s) {
  QString t = to_qstring(s);
  if (!t.isEmpty()) t[0] = t[0].toUpper();
  return t.toStdString();
}
}  // namespace

// Fills the pages block by block; the order of the calls is the order of cards and rows on screen.
// The fields take their start values from the config, and edits stay in the panel's variables
// until save_panel writes them. State shown as plain text, such as registered keys or loaded
// materials, is read once while building and does not follow later changes.
void SettingsPanel::build_pages() {
  const bool mac = THIS_PLATFORM == Platform::Mac;
  // ---- main ----
  {
    Card c = add_card("main", "Решение");
    // An empty `clicking` means that this desktop offers no way to click; no_clicking then holds
    // the reason, shown as the hint.
    const DesktopServices& desk = shell_.desktop_services();
    QComboBox* action = add_combo(c, "action", "Что делать с ответом", {"highlight", "click"},
                                  desk.clicking.empty() ? "click недоступен: " + desk.no_clicking
                                                        : "highlight — подсветить, click — подсветить и нажать");
    // Without a way to click only highlighting is offered.
    if (desk.clicking.empty()) action->setEnabled(false);
    // A range of 0 to 10 in steps of 0.1 gives the slider 100 steps, shown with one decimal; the
    // decimals should match the step, or neighbouring positions would look alike.
    add_slider(c, "click_delay", "Пауза перед кликом", 0, 10, 0.1, " с", 1, "для режима click");
    add_toggle(c, "mouse_smooth", "Плавное движение мыши", "курсор едет к ответу, а не прыгает");
    add_slider(c, "mouse_speed", "Скорость движения", 0.15, 2.0, 0.05, " с", 2, "сколько длится перемещение");
    // Typed as text, so a minus sign can be entered. Number fields like this one stay strings in
    // values() until save_panel passes them to panel_value with the key's default.
    add_entry(c, "click_offset_x", "Сдвиг клика по X, px", "−25 — чтобы попадать в кружок слева", "", 8);
    Card w = add_card("main", "Окно");
    add_toggle(w, "show_status", "Карточка при запуске", "выкл — фоновый режим, F6 покажет");
    // A card without a title: row 0 stays empty and the note goes into row 1.
    Card tip = add_card("main");
    across(tip,
           note(tip.frame,
                std::string("Наведите курсор на вопрос и нажмите ") + (mac ? "Fn+F8" : "F8") +
                    ". Ответ подсветится, а повторные вопросы решатся мгновенно из базы.",
                BRAND_ACCENT2, ui_font(-1), px(560)),
           16, 12, 16, 12);
  }
  // ---- model ----
  {
    Card c = add_card("model", "Подключение");
    add_combo(c, "mode", "Режим", {"ocr", "vision"}, "vision — модель видит картинку");
    add_entry(c, "api_base", "Адрес API", "OpenRouter, Ollama, свой сервер");
    // Masked on screen only. load_models reads the typed key from this field, so a new key can be
    // tried before it is saved.
    add_entry(c, "api_key", "Ключ API", "⌘V / правый клик — вставить", "•");
    // This row is laid out here and not by add_combo, because its cell holds two widgets and the
    // combo must be kept in model_combo for set_models to refill.
    QWidget* cell = add_row(c, "Модель", "⟳ — загрузить список с сервера");
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 5, 16, 5);
    h->setSpacing(6);
    model_combo = new QComboBox(cell);
    model_combo->setObjectName("model");
    set_look(model_combo, "Field");
    model_combo->setEditable(true);
    model_combo->setMaxVisibleItems(25);
    model_combo->setFixedWidth(QFontMetrics(model_combo->font()).horizontalAdvance(QString(21, QChar('0'))) + 30);
    TextVar& var = var_for("model");
    // The saved name is the only item until a server list arrives. It is added before the
    // connection below, so filling the combo does not write to the variable.
    model_combo->addItem(to_qstring(var.get()));
    model_combo->setCurrentText(to_qstring(var.get()));
    // set_models blocks this signal while it swaps the items; otherwise clearing the list would
    // empty the variable.
    QObject::connect(model_combo, &QComboBox::currentTextChanged, &var, [v = &var](const QString& t) {
      if (v->get() != t.toStdString()) v->set(t.toStdString());
    });
    // The other direction: a change of the variable from elsewhere, for example through set_text,
    // appears in the combo. The comparison stops the two from calling each other without end.
    var.observe(model_combo, [m = model_combo](const std::string& t) {
      if (m->currentText().toStdString() != t) m->setCurrentText(to_qstring(t));
    });
    h->addWidget(model_combo);
    // Only starts the request. The names come back later through the queue as a "models" message.
    h->addWidget(new PillButton(cell, "⟳", [this] { load_models(); }, "ghost", CARD, 40));

    Card d = add_card("model", "Дополнительно");
    // Fixed list: a stored type outside these four is still shown, as add_combo appends it.
    add_combo(d, "api_type", "Тип API", {"auto", "chat", "responses", "ollama"});
    add_entry(d, "extra_params", "Доп. параметры", "JSON, напр. {\"service_tier\": \"ultrafast\"}");
    add_entry(d, "proxy", "Прокси", "socks5h://127.0.0.1:1080");
    add_entry(d, "timeout", "Таймаут, с", "", "", 8);
    add_entry(d, "retries", "Повторов при обрыве", "", "", 8);
  }
  // ---- marks ----
  {
    Card c = add_card("marks", "Включение");
    add_toggle(c, "highlight_enabled", "Подсвечивать ответ на экране",
            "выкл — ответ только в карточке, клик в режиме click работает");
    Card col = add_card("marks", "Цвет");
    QWidget* cell = add_row(col, "Цвет подсветки", "кружок или свой HEX");
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(0, 5, 16, 5);
    v->setSpacing(6);
    // One variable serves both the swatches and the list, so a colour picked in either shows in
    // the other. Calling var_for again for the list would replace the slot, and a colour picked in
    // the swatches would then no longer be saved.
    TextVar& var = var_for("mark_color");
    // The smaller of 9 and the list's size keeps the end iterator inside MARK_COLORS: 12 colours
    // give 9 swatches, 5 give 5.
    std::vector<std::string> nine(MARK_COLORS.begin(), MARK_COLORS.begin() + std::min<size_t>(9, MARK_COLORS.size()));
    auto* sw = new Swatches(cell, var, nine, CARD);
    sw->setObjectName("mark_color_swatches");
    v->addWidget(sw, 0, Qt::AlignRight);
    auto* list = new QComboBox(cell);
    list->setObjectName("mark_color");
    set_look(list, "Field");
    // Editable, so that a HEX value of the user's own can be typed beside the listed colours.
    list->setEditable(true);
    for (const auto& m : MARK_COLORS) list->addItem(to_qstring(m));
    list->setFixedWidth(QFontMetrics(list->font()).horizontalAdvance(QString(20, QChar('0'))) + 30);
    // Adding the items has already put the first colour into the text; this restores the stored
    // one. It stands before the connection, so the first colour never reaches the variable.
    list->setCurrentText(to_qstring(var.get()));
    QObject::connect(list, &QComboBox::currentTextChanged, &var, [p = &var](const QString& t) {
      if (p->get() != t.toStdString()) p->set(t.toStdString());
    });
    // Brings a colour picked in the swatches into the list's text.
    var.observe(list, [list](const std::string& t) {
      if (list->currentText().toStdString() != t) list->setCurrentText(to_qstring(t));
    });
    v->addWidget(list, 0, Qt::AlignRight);
    add_combo(col, "mark_style", "Вид", MARK_STYLES);
    Card glow = add_card("marks", "Свечение");
    add_slider(glow, "mark_brightness", "Яркость", 0.3, 1.6, 0.05, "", 2);
    add_slider(glow, "mark_opacity", "Непрозрачность", 0.1, 1.0, 0.05, "", 2);
    // Whole seconds from 0 to 30, so no decimals are shown. 0 is a meaning of its own, no time
    // limit, and must stay within the range.
    add_slider(glow, "highlight_seconds", "Светится", 0, 30, 1, " с", 0, "0 — пока не нажмёте F7");
    add_entry(glow, "mark_width", "Толщина, px", "", "", 8);
    // Comes after the page's cards: inserting before the layout's last item, as add_card does,
    // puts the button below them.
    auto* pv = static_cast<QVBoxLayout*>(page("marks")->layout());
    pv->insertSpacing(pv->count() - 1, 10);
    auto* btn = new PillButton(page("marks"), "✨  Показать пример", [this] {
      json fields = json::object();
      // Collects what the panel shows now, so the example uses colours and sliders that are not
      // saved yet. The config is not touched.
      for (const auto& [k, val] : values()) fields[k] = val;
      shell_.preview_marks(fields, geometry().topLeft());
    }, "ghost", BRAND_BG);
    pv->insertWidget(pv->count() - 1, btn, 0, Qt::AlignRight);
  }
  // ---- kb ----
  {
    // The three switches of this card are separate settings, each with its own variable, so one
    // can be turned off without changing the others.
    Card c = add_card("kb", "Знания");
    add_toggle(c, "use_knowledge", "Материалы курса", "подмешивать лекции в запрос");
    add_toggle(c, "use_bank", "База ответов", "answers.txt и запомненные — мгновенно");
    add_toggle(c, "learn", "Запоминать ответы", "F5 — удалить неверный");
    Card n = add_card("kb", "Объём запроса");
    add_entry(n, "kb_chunks", "Фрагментов лекций", "", "", 8);
    add_entry(n, "kb_max_chars", "Макс. знаков материалов", "", "", 8);
    add_entry(n, "max_tokens", "Макс. длина ответа, токенов", "", "", 8);
    add_entry(n, "num_ctx", "Контекст Ollama", "только для Ollama", "", 8);
  }
  // ---- keys ----
  {
    Card c = add_card("keys", "Распознавание");
    // "apple" is offered on macOS only. If a config brought from there holds it, add_combo still
    // lists it on another system, so opening the panel does not change the setting.
    add_combo(c, "ocr_engine", "Движок",
           mac ? std::vector<std::string>{"auto", "apple", "tesseract"} : std::vector<std::string>{"auto", "tesseract"});
    add_entry(c, "ocr_lang", "Языки", "", "", 12);
    // May be left empty, as the hint says; an empty string is then the value that values() returns
    // for it.
    add_entry(c, "tesseract_path", "Путь к Tesseract", "пусто — найти самому");
    add_entry(c, "monitor", "Монитор", "1, 2… если экранов несколько", "", 8);
    Card k = add_card("keys", "Горячие клавиши");
    // A Wayland session is told the command that opens the settings, while the others are told the
    // key combination, whose label is taken from SETTINGS_COMBO so that the text follows that
    // constant.
    across(k,
           note(k.frame,
                wayland_session() ? std::string("Формат: <f8> или <ctrl>+<shift>+8. Настройки всегда открывает команда "
                                                "orvik-solver --settings.")
                                  : "Формат: <f8> или <ctrl>+<shift>+8. Настройки всегда открываются и сочетанием " +
                                        hk_label(SETTINGS_COMBO) + ".",
                BRAND_MUTED, ui_font(-3), px(560)),
           16, 4, 16, 0);
    // Three cases follow: "X11" adds no note, another non-empty text is named in a muted colour,
    // and an empty one means nothing is registered and lists the commands to assign, in the accent
    // colour.
    const std::string& registered = shell_.hotkeys_state();
    // An X11 session grabs the keys itself and needs no word on it; the note is for the desktops
    // that register them for us or leave them to their own settings.
    if (registered != "X11")
      across(k,
           note(k.frame,
                !registered.empty()
                    ? "Клавиши зарегистрированы: " + registered + "."
                    : "Клавиши не зарегистрированы: назначьте их в настройках рабочего стола, на команды "
                      "orvik-solver --solve (решить), --settings (настройки), --hide (убрать подсветку), "
                      "--card (карточка), --wrong (ответ неверный).",
                registered.empty() ? BRAND_ACCENT2 : BRAND_MUTED, ui_font(-3), px(560)),
           16, 4, 16, 0);
    // The five combinations are plain texts here. They take effect on saving, when save_panel
    // starts the hotkeys again after updating the config.
    add_entry(k, "hotkey_solve", "Решить", "", "", 18);
    add_entry(k, "hotkey_panel", "Настройки", "", "", 18);
    add_entry(k, "hotkey_hide", "Убрать подсветку", "", "", 18);
    add_entry(k, "hotkey_status", "Показать / скрыть карточку", "", "", 18);
    add_entry(k, "hotkey_wrong", "Ответ неверный", "", "", 18);
  }
  // ---- about ----
  {
    Card a = add_card("about");
    // A wrap width of 2000 leaves a short text on one line, since wrap_at takes the smaller of the
    // text's own width and the limit.
    auto* name = note(a.frame, APP_NAME, "#ffffff", ui_font(6, true), 2000);
    across(a, name, 18, 16, 0, 0);
    across(a,
           note(a.frame, "Помощник для тренировочных тестов от проекта «Орвик. " + capitalized(APP_TAGLINE) + "».",
                BRAND_TEXT, ui_font(0), 560),
           18, 4, 0, 0);
    auto* link = note(a.frame, std::string("🌐 ") + APP_SITE, BRAND_ACCENT, ui_font(1, true), 2000);
    link->setCursor(Qt::PointingHandCursor);
    link->setObjectName("site_link");
    on_click(link, [] { QDesktopServices::openUrl(QUrl(QString("https://") + APP_SITE)); });
    across(a, link, 18, 10, 0, 16);

    Card s = add_card("about", "Состояние");
    // Adds one row of the status card. It captures the card by reference, so each call moves the
    // shared row counter on, and it must not be used after this block.
    auto value = [&](const std::string& lbl, const std::string& text) {
      QWidget* cell = add_row(s, lbl);
      auto* h = new QHBoxLayout(cell);
      h->setContentsMargins(0, 5, 16, 5);
      auto* l = note(cell, tail_text(text), BRAND_MUTED, ui_font(-2), 2000);
      // The label goes straight into the cell's layout and not through across(), so the wrap width
      // stored by note() is not applied and the text stays on one line.
      l->setWordWrap(false);
      h->addWidget(l);
    };
    // Either pointer may be null while its data is still loading, so both are tested before their
    // sizes are read. An empty but loaded base shows 0 and not the loading text.
    auto kb = shell_.knowledge();
    auto bank = shell_.bank();
    value("Материалы курса", kb ? std::to_string(kb->files.size()) + " файлов, " + std::to_string(kb->chunks.size()) +
                                      " фрагментов"
                                : "загружаются…");
    value("База ответов", bank ? std::to_string(bank->size()) + " записей" : "загружается…");
    const DesktopServices& desk = shell_.desktop_services();
    // In an X11 session every service is the program's own; elsewhere the page says which the
    // desktop gives.
    if (desk.capture != "X11") {
      // Replaces an empty service name with the text for its absence, which differs from row to
      // row: without pointer access, for instance, the row says that the last question on the
      // screen is taken.
      const auto service = [](const std::string& v, const std::string& none) { return v.empty() ? none : v; };
      value("Снимок экрана", service(desk.capture, "нет"));
      value("Горячие клавиши", service(shell_.hotkeys_state(), "в настройках рабочего стола"));
      value("Указатель", service(desk.pointer, "не виден: берётся последний вопрос на экране"));
      value("Клики", service(desk.clicking, "нет"));
    }
    // The paths in use, so that the user can find the settings file and the log.
    value("Настройки", paths().cfg_path);
    value("Журнал", paths().log_path);
  }
}

}  // namespace orvik
