// The "/solver" page: how to get a key and how requests are earned, and a form that shows the
// balance and today's progress for a key. One self-contained file (no outside scripts, fonts or
// images), so it loads at once and works behind any proxy. While it is visible with a key entered
// it reports presence to /api/solver/site/beat; the server decides what counts.
#include <cctype>
#include <map>
#include <string>

#include "earning.h"

namespace orvik::svc {

namespace {

// A template: solver_page fills the {{NAME}} marks, so a mark renamed here must be renamed there.
// In the script, submit checks the key's form, then refresh() loads the account; only after that
// succeeds does the beat timer start, replacing an earlier one. A failed refresh clears key and
// timer, and beat() does nothing without a key or while the tab is hidden. The time left is
// rounded up: need_ms 600000 and counted_ms 250000 leave 350000 ms, shown as 6 minutes. Server
// text is set through textContent, so markup in a name stays plain text.
const char* kPage = R"HTML(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Запросы «Орвика» — ключ и заработок</title>
<style>
  :root { color-scheme: dark; --bg: #0a1a3a; --card: #10275a; --text: #eef3ff; --muted: #b4c2e3; --accent: #5fb0ff; --bad: #ff9a9a; }
  * { box-sizing: border-box; }
  body { margin: 0; background: var(--bg); color: var(--text); font: 17px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  main { max-width: 46rem; margin: 0 auto; padding: 1.5rem 1rem 3rem; }
  h1 { font-size: 1.7rem; margin: .5rem 0 1rem; }
  h2 { font-size: 1.25rem; margin: 0 0 .6rem; }
  section { background: var(--card); border-radius: 12px; padding: 1rem 1.2rem; margin: 0 0 1rem; }
  a { color: var(--accent); }
  a:focus, button:focus, input:focus { outline: 3px solid var(--accent); outline-offset: 2px; }
  .muted { color: var(--muted); }
  form { display: flex; flex-wrap: wrap; gap: .6rem; align-items: flex-end; }
  label { display: block; font-weight: 600; margin-bottom: .2rem; }
  input { font: 600 1.4rem/1.2 ui-monospace, monospace; letter-spacing: .3em; text-transform: uppercase; width: 9.5em;
          padding: .4rem .6rem; border-radius: 8px; border: 2px solid #2c4a8a; background: #071a40; color: var(--text); }
  button { font: inherit; font-weight: 600; padding: .55rem 1.2rem; border-radius: 999px; border: 0; background: var(--accent); color: #05122b; cursor: pointer; }
  #message { min-height: 1.5em; margin: .6rem 0 0; }
  #message.bad { color: var(--bad); }
  .balance { font-size: 2rem; font-weight: 700; }
  .row { display: grid; grid-template-columns: 11rem 1fr 7.5rem; gap: .6rem; align-items: center; margin: .35rem 0; }
  progress { width: 100%; height: .7rem; }
  ul, ol { padding-left: 1.3rem; margin: .3rem 0; }
</style>
</head>
<body data-beat-ms="{{BEAT_MS}}">
<main>
<h1>Запросы «Орвика»</h1>

<section aria-labelledby="get-key">
  <h2 id="get-key">Как получить ключ</h2>
  <ol>
    <li>Откройте {{BOT_LINK}} и отправьте команду <b>/solver</b>. Новичкам — {{GIFT}} в подарок.</li>
    <li>Бот пришлёт ключ из 6 символов. Нажмите на него, чтобы скопировать.</li>
    <li>В «Орвике» в окне входа вставьте ключ (Ctrl+V или ⌘V) — программа войдёт сама.</li>
  </ol>
  <p class="muted">Ключ утёк? Команда <b>/newkey</b> в боте выдаст новый, а старый сразу перестанет работать.</p>
</section>

<section aria-labelledby="earn">
  <h2 id="earn">Как заработать запросы</h2>
  <ul>
    <li>📚 <b>Тренажёры</b>: +{{TASK}} за каждую решённую задачу, до {{CAP_TRAINER}} в день.</li>
    <li>⏱ <b>Время на сайте</b>: +{{SITE_REWARD}} за каждые {{SITE_MINUTES}} мин, пока эта страница открыта с вашим ключом, до {{CAP_SITE}} в день. Считается только время, когда вкладка на экране; вторая вкладка не ускоряет счёт.</li>
    <li>💬 <b>Беседа курса</b>: +{{REP}} за плюс репутации — когда кто-то отвечает на ваше сообщение «+» или «спасибо», до {{CAP_CHAT}} в день.</li>
  </ul>
  <p>Вопросы, на которые «Орвик» нашёл ответ в вашей базе ответов, бесплатны: они не доходят до сервиса и запросов не тратят.</p>
  <p class="muted">Дневные лимиты обнуляются в полночь {{TZ}}.</p>
</section>

<section aria-labelledby="mine">
  <h2 id="mine">Мой баланс</h2>
  <form id="key-form" autocomplete="off">
    <div>
      <label for="key">Ключ из бота</label>
      <input id="key" name="key" maxlength="16" spellcheck="false" autocapitalize="characters" inputmode="latin" aria-describedby="key-hint">
    </div>
    <button id="show" type="submit">Показать</button>
  </form>
  <p id="key-hint" class="muted">Ключ остаётся только в этой вкладке.</p>
  <p id="message" role="status" aria-live="polite"></p>
  <div id="account" hidden>
    <p><span class="balance" id="balance">…</span> <span id="balance-word">запросов</span> на счету · <span id="name"></span></p>
    <h3>Сегодня</h3>
    <div class="row"><span id="l-trainer">📚 Тренажёры</span><progress id="p-trainer" aria-labelledby="l-trainer t-trainer" max="1" value="0"></progress><span id="t-trainer">0/0 сегодня</span></div>
    <div class="row"><span id="l-site">⏱ Время на сайте</span><progress id="p-site" aria-labelledby="l-site t-site" max="1" value="0"></progress><span id="t-site">0/0 сегодня</span></div>
    <div class="row"><span id="l-chat">💬 Беседа</span><progress id="p-chat" aria-labelledby="l-chat t-chat" max="1" value="0"></progress><span id="t-chat">0/0 сегодня</span></div>
    <p class="muted" id="next">До следующей награды за время на сайте: <span id="next-left">—</span>.</p>
  </div>
</section>
</main>
<script>
(function () {
  'use strict';
  var KEY_RE = /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/;
  var beatMs = Number(document.body.getAttribute('data-beat-ms')) || 20000;
  var form = document.getElementById('key-form');
  var input = document.getElementById('key');
  var message = document.getElementById('message');
  var account = document.getElementById('account');
  var key = '';
  var timer = null;

  function say(text, bad) { message.textContent = text; message.className = bad ? 'bad' : ''; }
  function plural(n, one, few, many) {
    var d = n % 10, h = n % 100;
    if (d === 1 && h !== 11) return one;
    if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return few;
    return many;
  }
  function text(id, t) { document.getElementById(id).textContent = t; }
  function failure(r, body) {
    return new Error((body && body.error && body.error.message) || ('Ошибка сервиса: ' + r.status));
  }
  function call(path, options) {
    options = options || {};
    options.cache = 'no-store';
    options.headers = options.headers || {};
    options.headers['Authorization'] = 'Bearer ' + key;
    return fetch(path, options).then(function (r) {
      return r.json().catch(function () { return null; }).then(function (body) {
        if (!r.ok) throw failure(r, body);
        return body;
      });
    });
  }
  function show(me) {
    var balance = Number(me.balance) || 0;
    text('balance', String(balance));
    text('balance-word', plural(balance, 'запрос', 'запроса', 'запросов'));
    text('name', me.name || 'Студент');
    ['trainer', 'site', 'chat'].forEach(function (s) {
      var t = (me.today || {})[s] || {};
      var got = Number(t.got) || 0, cap = Number(t.cap) || 0;
      var bar = document.getElementById('p-' + s);
      bar.max = Math.max(cap, 1);
      bar.value = cap ? Math.min(got, cap) : 0;
      text('t-' + s, got + '/' + cap + ' сегодня');
    });
    account.hidden = false;
  }
  function refresh() { return call('/api/solver/me').then(show); }
  function beat() {
    if (!key || document.visibilityState !== 'visible') return;
    call('/api/solver/site/beat', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
      .then(function (b) {
        if (!b || !b.accepted) return;
        var left = Math.max(0, Math.ceil((b.need_ms - b.counted_ms) / 60000));
        text('next-left', left < 1 ? 'меньше минуты' : left + ' мин');
        if (b.credited > 0) {
          say('+' + b.credited + ' ' + plural(b.credited, 'запрос', 'запроса', 'запросов') + ' за время на сайте.');
          return refresh();
        }
      })
      .catch(function () { /* a missed report only delays the next reward */ });
  }
  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var k = input.value.trim().toUpperCase();
    if (!KEY_RE.test(k)) {
      say('Ключ — 6 символов: латинские буквы без I и O и цифры от 2 до 9.', true);
      input.focus();
      return;
    }
    key = k;
    say('Проверяю ключ…');
    refresh().then(function () {
      say('Ключ принят. Пока страница открыта, идёт время на сайте.');
      if (timer) clearInterval(timer);
      timer = setInterval(beat, beatMs);
      beat();
    }, function (e) {
      key = '';
      if (timer) { clearInterval(timer); timer = null; }
      account.hidden = true;
      say(e.message, true);
      input.focus();
    });
  });
  document.addEventListener('visibilitychange', beat);
})();
</script>
</body>
</html>
)HTML";

// Makes text fit for element content and for quoted attribute values, hence both kinds of quotes.
// It reads the input once and writes to a separate string, so the "&" of an entity just written is
// not escaped again: "a<b&c" gives "a&lt;b&amp;c".
std::string escape_html(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Bytes of multi-byte UTF-8 characters end up here unchanged, since none of them can equal
      // the five ASCII characters above.
      default: out += c;
    }
  }
  return out;
}

// Fills every occurrence of one mark; name comes without the braces, and a mark that is not on the
// page is no error. The value goes in as raw HTML because BOT_LINK carries a tag, so the caller
// must escape any text that comes from settings.
void put(std::string& page, const std::string& name, const std::string& value) {
  const std::string mark = "{{" + name + "}}";
  // The search resumes after the inserted value, so a value containing its own mark cannot loop
  // forever. Replacing the 8 characters of {{TASK}} at p with "2" continues at p + 1.
  for (size_t p = page.find(mark); p != std::string::npos; p = page.find(mark, p + value.size())) page.replace(p, mark.size(), value);
}

// Uses find because operator[] is not available on a const map; a missing name yields dflt.
long long get(const std::map<std::string, long long>& m, const std::string& k, long long dflt) {
  auto it = m.find(k);
  return it == m.end() ? dflt : it->second;
}

}  // namespace

// Builds a fresh page on each call and keeps no state between calls. Amounts and caps come from
// rules, where a cap is named "cap_<source>" as in Store::rules(), not by the bare source name
// used in Settings::caps. The gift, bot name, time zone and beat interval come from s.
std::string solver_page(const Settings& s, const std::map<std::string, long long>& rules) {
  std::string page = kPage;
  // Only letters, digits and "_" make a Telegram user name; anything else is not put into the link.
  bool name_ok = !s.bot_name.empty();
  // One bad character drops the whole link: "orvik_bot" passes, "@orvik" does not. The cast
  // matters because isalnum is undefined for negative values, which UTF-8 bytes become where char
  // is signed.
  for (char c : s.bot_name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) name_ok = false;
  // The name can stand in the href as it is because name_ok has already limited its characters. In
  // a Telegram link, start=solver makes the bot receive "/start solver" when the user presses
  // Start. Without a usable name the step still reads correctly, only as plain text.
  put(page, "BOT_LINK",
      name_ok ? "бота <a href=\"https://t.me/" + s.bot_name + "?start=solver\">@" + escape_html(s.bot_name) + "</a> в Telegram"
              : "бота «Орвика» в Telegram");
  const long long gift = s.gift;
  // Russian needs three noun forms after a number, the same three the script's plural() chooses
  // from: 1 запрос, 2 запроса, 10 запросов, but 11 запросов and 21 запрос.
  put(page, "GIFT", std::to_string(gift) + " " + plural_ru(gift, "запрос", "запроса", "запросов"));
  // The fallbacks for the four amounts repeat the defaults of Settings::rules; change them
  // together, or a rule missing from the map is advertised with the old figure.
  put(page, "TASK", std::to_string(get(rules, "task", 2)));
  put(page, "SITE_REWARD", std::to_string(get(rules, "site_reward", 1)));
  put(page, "SITE_MINUTES", std::to_string(get(rules, "site_minutes", 10)));
  put(page, "REP", std::to_string(get(rules, "rep", 2)));
  // Caps fall back to 0 rather than to the defaults of Settings::caps, so a cap missing from rules
  // is shown as 0 a day.
  put(page, "CAP_TRAINER", std::to_string(get(rules, "cap_trainer", 0)));
  put(page, "CAP_SITE", std::to_string(get(rules, "cap_site", 0)));
  put(page, "CAP_CHAT", std::to_string(get(rules, "cap_chat", 0)));
  // The zone name is free text from the settings and put() does not escape, so it is escaped here.
  // Zones other than Moscow are shown by their raw name, such as "по времени Asia/Omsk".
  put(page, "TZ", s.timezone == "Europe/Moscow" ? "по московскому времени" : "по времени " + escape_html(s.timezone));
  // Lands in the body's data-beat-ms attribute, which the script uses as its timer interval: 20
  // seconds become 20000. The LL makes the product a long long, since 3000000 seconds times 1000
  // would overflow a 32-bit int. apply_settings refuses values below 1, so with loaded settings
  // the result is at least 1000 and the script's own fallback of 20000 stays unused.
  put(page, "BEAT_MS", std::to_string(s.site_beat_seconds * 1000LL));
  return page;
}

}  // namespace orvik::svc
