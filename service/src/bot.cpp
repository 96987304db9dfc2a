/*
 * Runs a Telegram bot that hands out keys, tells balances and credits thanks given in one group
 * chat. A thread of its own long-polls getUpdates and passes each update to handle, which sends
 * private chats to private_message and the configured group to group_message; these work on
 * Earnings and answer through send. Every request to the Bot API goes through call, which turns a
 * failure into an exception with the token removed from its text. stop() sets stop_, which ends
 * the poll loop, wakes a pause and aborts a transfer under way, then joins the thread.
 */
#include "app/utf8.h"
#include "bot.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "keys.h"
#include "log.h"
#include "app/log.h"
#include "model/http.h"

namespace orvik::svc {

namespace {

using json = nlohmann::json;

// The status is 0 when no HTTP answer was received; otherwise it is the answer's code, by which
// run() recognises a refused token (401).
class BotError : public std::runtime_error {
 public:
  BotError(const std::string& text, long status = 0) : std::runtime_error(text), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// A libcurl write callback: returning fewer bytes than were offered makes the transfer fail, so an
// answer that would pass 8 MiB ends in an error instead of being cut short.
size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  if (out->size() + size * n > (size_t{8} << 20)) return 0;  // the Bot API never sends this much
  out->append(data, size * n);
  return size * n;
}

// libcurl aborts the transfer when this returns non-zero. It is called while the connection is
// idle too, so stop() does not have to wait until a long poll runs out.
int abort_when_stopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

long long now_epoch() { return static_cast<long long>(std::time(nullptr)); }

// Telegram's HTML mode needs these three characters escaped in plain text. Quotes are left alone,
// so the result fits between tags but not inside an attribute.
std::string html(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string requests(long long n) { return std::to_string(n) + " " + plural_ru(n, "запрос", "запроса", "запросов"); }

// Russian and Latin capitals to lower case (UTF-8), enough to compare short replies.
std::string lower(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because where char is signed the byte 0xD0 is negative and would never equal the
    // constants below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xD0 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x90 && d <= 0x9F) {  // А..П
        out += static_cast<char>(0xD0);
        // А is D0 90 and а is D0 B0: the same lead byte, the second one 0x20 higher.
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р..Я
        // From р on, the small letters have another lead byte: Р is D0 A0 and р is D1 80, so the
        // second byte goes down by 0x20.
        out += static_cast<char>(0xD1);
        out += static_cast<char>(d - 0x20);
      } else if (d == 0x81) {  // Ё
        // Ё lies outside the alphabet's run of codes: D0 81 becomes D1 91.
        out += static_cast<char>(0xD1);
        out += static_cast<char>(0x91);
      } else {
        out += static_cast<char>(c);
        out += static_cast<char>(d);
      }
      // Both bytes of the pair have been written, so the second must not be looked at again as a
      // character of its own.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "+" or "спасибо", with any case, spaces and closing "!", ".", ")" around it.
bool is_thanks(const std::string& text) {
  std::string t = lower(text);
  const auto first = t.find_first_not_of(" \t\r\n");
  // Text of nothing but spaces stops here; substr would throw on npos.
  if (first == std::string::npos) return false;
  t = t.substr(first);
  while (!t.empty() && std::string(" \t\r\n!.)").find(t.back()) != std::string::npos) t.pop_back();
  // The whole remaining text must match: " Спасибо!! " counts, while "+1" or thanks inside a
  // longer sentence do not.
  return t == "+" || t == "спасибо";
}

std::string display_name(const json& from) {
  std::string name = from.value("first_name", "");
  const std::string last = from.value("last_name", "");
  if (!last.empty()) name += (name.empty() ? "" : " ") + last;
  // The username stands in only when both names are missing or empty. The result can still be
  // empty.
  if (name.empty()) name = from.value("username", "");
  if (name.size() > 64) name.resize(64);
  return name;
}

// Gives numeric and string ids one textual form, so that a chat id from an update can be compared
// with the configured one. An empty result means there is no usable id, and callers test for it.
std::string id_text(const json& v) {
  if (v.is_number_integer()) return v.dump();
  if (v.is_string()) return v.get<std::string>();
  return "";
}

}  // namespace

Bot::Bot(const Settings& settings, Earnings& earnings) : settings_(settings), earnings_(earnings) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any other thread runs, as libcurl asks
  while (!settings_.bot_api.empty() && settings_.bot_api.back() == '/') settings_.bot_api.pop_back();
}

Bot::~Bot() { stop(); }

// Without a token the bot stays off and this does nothing. A second call while the thread exists
// does nothing either; assigning over a joinable std::thread would terminate the process.
void Bot::start() {
  if (settings_.bot_token.empty() || thread_.joinable()) return;
  log_line("бот: запущен, Bot API " + scrub(settings_.bot_api) +
           (settings_.bot_chat.empty() ? ", беседа не задана" : ", беседа " + settings_.bot_chat));
  thread_ = std::thread([this] { run(); });
}

void Bot::stop() {
  {
    // stop_ is atomic, but it is still set under the mutex: otherwise the change could fall
    // between pause()'s test of it and its going to sleep, and the wake-up would be lost.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Bot::pause(int seconds) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop_.load(); });
}

// The token is part of every request URL, so error texts and answers may repeat it. It is replaced
// before the text is cut; the other way round, a token lying across the limit would leave its
// first part in the log.
std::string Bot::scrub(std::string text) const {
  const std::string& t = settings_.bot_token;
  if (!t.empty())
    for (size_t p = text.find(t); p != std::string::npos; p = text.find(t)) text.replace(p, t.size(), "***");
  return utf8::cut(text, 300);
}

// Returns the answer's "result" field, or null if there is none. A failed transfer, an answer that
// is not JSON and one without "ok": true all throw BotError. It blocks the calling thread for up
// to timeout_seconds.
json Bot::call(const std::string& method, const json& params, long timeout_seconds) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw BotError("curl_easy_init");
  const std::string url = settings_.bot_api + "/bot" + settings_.bot_token + "/" + method;
  const std::string body = orvik::json_wire(params);
  std::string answer;
  char err[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps only the pointer here, so body has to live until the transfer is over. The same
  // goes for the header list, the error buffer and answer.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_seconds);
  // Keeps libcurl from using signals for timeouts, which do not go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The progress callback is not called unless this is switched off, and without it stop_ could
  // not interrupt a transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop_);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  const CURLcode rc = curl_easy_perform(c);
  // The error buffer may stay empty for some failures; the general text for the code is used then.
  if (rc != CURLE_OK) throw BotError(scrub(err[0] ? err : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  json j;
  try {
    // An HTTP error status does not fail the transfer itself, so the body of a 4xx answer gets
    // here as well and its "description" reaches the message below.
    j = json::parse(answer);
  } catch (const std::exception&) {
    throw BotError("HTTP " + std::to_string(status) + ": ответ не JSON: " + scrub(answer), status);
  }
  if (!j.is_object() || !j.value("ok", false))
    throw BotError("HTTP " + std::to_string(status) + ": " + scrub(j.is_object() ? j.value("description", "") : answer), status);
  return j.value("result", json());
}

void Bot::run() {
  int failures = 0;
  while (!stop_) {
    json updates;
    try {
      // The server may hold the request open for bot_poll_seconds, so the transfer limit has to be
      // longer: with a poll of 50 seconds it is 65. Otherwise a quiet poll would end as a timeout
      // error.
      updates = call("getUpdates",
                     json{{"offset", offset_}, {"timeout", settings_.bot_poll_seconds}, {"allowed_updates", {"message"}}},
                     settings_.bot_poll_seconds + 15L);
      failures = 0;
    } catch (const BotError& e) {
      // A transfer aborted by stop() also arrives here as an error; it is neither counted nor
      // logged.
      if (stop_) break;
      ++failures;
      // A long outage is logged at failures 1, 20, 40 and so on, not at each attempt. The pause
      // grows by two seconds a time, 2, 4, 6, and stays at 30 from the fifteenth failure.
      if (failures == 1 || failures % 20 == 0)
        log_line(std::string("✗ бот: getUpdates: ") + e.what() +
                 (e.status() == 401 ? " — токен не принят, проверьте bot_token" : ""));
      pause(std::min(30, failures * 2));
      continue;
    } catch (const std::exception& e) {
      // Anything else (an answer that is no JSON, a failure of the store) must not end the
      // process from this thread: it is logged and the poll tries again.
      if (stop_) break;
      ++failures;
      if (failures == 1 || failures % 20 == 0) log_line(std::string("✗ бот: getUpdates: ") + scrub(e.what()));
      pause(std::min(30, failures * 2));
      continue;
    }
    if (!updates.is_array()) continue;
    // The offset moves past an update before it is handled: after update 41 the next poll asks
    // from 42, and Telegram takes the earlier ones as received. An update whose handling throws is
    // therefore logged and not fetched again, and cannot hold up those after it.
    for (const json& u : updates) {
      if (u.contains("update_id") && u["update_id"].is_number_integer())
        offset_ = std::max(offset_, u["update_id"].get<long long>() + 1);
      try {
        handle(u);
      } catch (const std::exception& e) {
        log_line(std::string("✗ бот: ") + scrub(e.what()));
      }
    }
  }
}

void Bot::handle(const json& update) {
  if (!update.is_object() || !update.contains("message") || !update["message"].is_object()) return;
  const json& msg = update["message"];
  if (!msg.contains("from") || !msg["from"].is_object() || !msg.contains("chat") || !msg["chat"].is_object()) return;
  // Ignoring other bots keeps two bots from answering each other without end.
  if (msg["from"].value("is_bot", false)) return;
  const std::string text = msg.value("text", "");
  const std::string type = msg["chat"].value("type", "");
  if (type == "private") {
    if (text.empty() || text[0] != '/') {
      send(msg["chat"]["id"], "Я понимаю команды: /solver — ключ, /balance — баланс, /help — подсказка.");
      return;
    }
    const auto space = text.find_first_of(" \n");
    // Only the command is lowered; the argument keeps its case. "/Balance@SomeBot x" gives
    // "/balance@somebot" and "x", and the part from "@" is removed below.
    std::string command = lower(text.substr(0, space));
    const std::string arg = space == std::string::npos ? "" : text.substr(space + 1);
    if (const auto at = command.find('@'); at != std::string::npos) {
      // "/solver@SomeBot": a command for another bot is none of ours.
      if (!settings_.bot_name.empty() && lower(command.substr(at + 1)) != lower(settings_.bot_name)) return;
      command.resize(at);
    }
    private_message(msg, command, arg);
    return;
  }
  // Updates from any other group, or from every group when bot_chat is empty, are dropped without
  // an answer, so thanks can be credited in the configured chat only.
  if ((type == "group" || type == "supergroup") && !settings_.bot_chat.empty() &&
      id_text(msg["chat"]["id"]) == settings_.bot_chat)
    group_message(msg, text);
}

void Bot::private_message(const json& msg, const std::string& command, const std::string& arg) {
  const json& chat = msg["chat"]["id"];
  const std::string user = id_text(msg["from"]["id"]);
  if (user.empty()) return;
  const long long now = now_epoch();
  if (command == "/start" || command == "/solver") {
    const BotUser u = earnings_.key_for_telegram(user, display_name(msg["from"]), now);
    // The log names the key by its tag; the key itself goes only into the message to its owner.
    log_line("бот: " + command + (arg.empty() ? "" : " " + utf8::cut(arg, 20)) + " → ключ#" + key_tag(u.key.key) +
             (u.created ? " (новый, подарок " + std::to_string(settings_.gift) + ")" : ""));
    send(chat, text_key(u.key, u.created));
  } else if (command == "/balance") {
    const auto k = earnings_.key_of_telegram(user);
    send(chat, k ? text_balance(*k) : "У вас ещё нет ключа. Отправьте /solver — новичкам запросы в подарок 🎁");
  } else if (command == "/newkey") {
    // The old key is looked up first for two reasons: someone without a key gets the hint instead
    // of a replacement, and its tag is needed for the log line. A filled k implies a filled old,
    // so old-> below is valid.
    const auto old = earnings_.key_of_telegram(user);
    const auto k = old ? earnings_.replace_key(user) : std::nullopt;
    if (!k) {
      send(chat, "У вас ещё нет ключа. Отправьте /solver — новичкам запросы в подарок 🎁");
      return;
    }
    log_line("бот: /newkey ключ#" + key_tag(old->key) + " → ключ#" + key_tag(k->key));
    send(chat, "🔑 Ваш новый ключ:\n\n<code>" + k->key +
                   "</code>\n\nСтарый ключ больше не работает. Баланс сохранён: " + requests(k->balance) +
                   ".\nВставьте новый ключ в окно входа «Орвика» (Ctrl+V или ⌘V).");
  } else if (command == "/help") {
    send(chat, text_help());
  } else {
    send(chat, "Такой команды нет. " + text_help());
  }
}

void Bot::group_message(const json& msg, const std::string& text) {
  // Cutting at "@" too makes "/balance@SomeBot" match "/balance".
  const std::string cmd = lower(text.substr(0, text.find_first_of(" @\n")));
  if (cmd == "/solver" || cmd == "/start" || cmd == "/balance" || cmd == "/newkey") {
    // A key posted in a group is a key given to everyone in it.
    send(msg["chat"]["id"], "Ключ и баланс — только в личных сообщениях: напишите мне /solver.", msg["message_id"]);
    return;
  }
  if (!msg.contains("reply_to_message") || !msg["reply_to_message"].is_object() || !is_thanks(text)) return;
  const json& target = msg["reply_to_message"];
  // In a forum topic every message "replies" to the topic's first message; that is no reply.
  if (msg.value("is_topic_message", false) && msg.contains("message_thread_id") &&
      target.value("message_id", json()) == msg["message_thread_id"])
    return;
  // The author of the message replied to must be a person: a message without a sender, or one
  // written by a bot, earns nothing.
  if (!target.contains("from") || !target["from"].is_object() || target["from"].value("is_bot", false)) return;
  const std::string giver = id_text(msg["from"]["id"]);
  const std::string receiver = id_text(target["from"]["id"]);
  const std::string message = id_text(target.value("message_id", json()));
  // Thanking oneself is not credited, nor is a reply in which one of the three ids is missing.
  if (giver.empty() || receiver.empty() || message.empty() || giver == receiver) return;
  bool duplicate = false;
  // The message and giver ids go along with the receiver so that a repeated thanks can be told
  // apart. A result of zero has two meanings, and duplicate separates them for the log: already
  // counted, or the daily limit reached.
  const long long got = earnings_.reputation(settings_.bot_chat, message, giver, receiver, display_name(target["from"]),
                                             now_epoch(), &duplicate);
  log_line("бот: «+» в беседе от " + giver + " для " + receiver + ": " +
           (duplicate ? "уже засчитан" : got ? "+" + std::to_string(got) : "дневной лимит"));
  // When nothing was credited the group sees no message; the reason is only in the log.
  if (got > 0)
    send(msg["chat"]["id"], "👍 " + html(display_name(target["from"])) + ": +" + requests(got) + " за репутацию в беседе.",
         msg["message_id"]);
}

// The text is sent as HTML, so callers must pass names and other outside text through html()
// first; a stray "<" can make Telegram refuse the message. A null reply_to sends an ordinary
// message.
void Bot::send(const json& chat_id, const std::string& text, const json& reply_to) {
  json params = {{"chat_id", chat_id}, {"text", text}, {"parse_mode", "HTML"}, {"link_preview_options", {{"is_disabled", true}}}};
  // Lets the message go out even if the one it answers has been deleted meanwhile.
  if (!reply_to.is_null()) params["reply_parameters"] = {{"message_id", reply_to}, {"allow_sending_without_reply", true}};
  try {
    // A failed delivery is logged and not passed on, so a key or credit granted before it stands
    // although the user was not told.
    call("sendMessage", params, 20);
  } catch (const BotError& e) {
    log_line(std::string("✗ бот: sendMessage: ") + e.what());
  }
}

std::string Bot::text_key(const KeyInfo& k, bool created) {
  std::string t;
  if (created)
    t = "Привет! 👋 Вот ваш ключ для «Орвика»:\n\n<code>" + k.key + "</code>\n\n🎁 Новичкам — " + requests(settings_.gift) +
        " в подарок. На счету: " + requests(k.balance) + ".\n\n";
  else
    t = "Ваш ключ для «Орвика»:\n\n<code>" + k.key + "</code>\n\n💎 На счету: " + requests(k.balance) + ".\n\n";
  if (k.blocked) t += "⛔ Ключ заблокирован — напишите автору сервиса.\n\n";
  t += "Как войти:\n"
       "1. Нажмите на ключ — он скопируется.\n"
       "2. Откройте в «Орвике» окно входа (при первом запуске оно появится само).\n"
       "3. Вставьте ключ в любую клетку (Ctrl+V или ⌘V) — вход произойдёт сам.\n\n"
       "Баланс и заработок за сегодня — /balance, как заработать ещё — /help. Если ключ утёк, /newkey заменит его.";
  return t;
}

std::string Bot::text_balance(const KeyInfo& k) {
  const auto today = earnings_.store().today(k.id, day_of(now_epoch()));
  auto row = [&](const char* title, const char* src) {
    auto it = today.find(src);
    // A source with no entry for today is shown with the figures of a default DayFigure, so all
    // three rows are printed in any case.
    const DayFigure f = it == today.end() ? DayFigure{} : it->second;
    return std::string(title) + ": " + std::to_string(f.got) + "/" + std::to_string(f.cap) + "\n";
  };
  return "💎 На счету: " + requests(k.balance) + ".\n\nСегодня заработано:\n" + row("📚 Тренажёры", "trainer") +
         row("⏱ Время на сайте", "site") + row("💬 Беседа", "chat") + "\nКак заработать ещё — /help";
}

std::string Bot::text_help() {
  // Rewards and limits are filled in from the rules on each call, so the text needs no editing
  // when a rule changes.
  auto r = earnings_.rules();
  auto v = [&](const char* name) { return std::to_string(r[name]); };
  std::string site = settings_.site_url;
  while (!site.empty() && site.back() == '/') site.pop_back();
  // The address comes from the settings and is put into an HTML message, hence the escaping. Its
  // trailing slashes were removed above so that "/solver" joins with a single one.
  const std::string page = site.empty() ? "странице «/solver» нашего сайта" : "странице " + html(site) + "/solver";
  return "Я выдаю ключи для «Орвика» и веду счёт запросов.\n\n"
         "/solver — ваш ключ и баланс\n"
         "/balance — баланс и заработок за сегодня\n"
         "/newkey — заменить ключ, если он утёк\n"
         "/help — эта подсказка\n\n"
         "Как заработать запросы:\n"
         "📚 +" + v("task") + " за задачу в тренажёре (до " + v("cap_trainer") + " в день)\n"
         "⏱ +" + v("site_reward") + " за " + v("site_minutes") + " мин на " + page + " с вашим ключом (до " + v("cap_site") + " в день)\n"
         "💬 +" + v("rep") + " за «+» или «спасибо» в ответ на ваше сообщение в беседе курса (до " + v("cap_chat") + " в день)\n\n"
         "Вопросы из вашей базы ответов — бесплатно: они не доходят до сервиса.";
}

}  // namespace orvik::svc
