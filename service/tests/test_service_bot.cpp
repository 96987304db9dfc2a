// The Telegram bot inside the real orvik-service process, against a fake Bot API on 127.0.0.1:
// the deep link, a repeat, /newkey (the old key refused at once by the real HTTP API), /balance,
// "+" replies in the course's group, and the token kept out of the log.
#include <gtest/gtest.h>

#include <regex>

#include "fake_bot_api.h"
#include "model/http.h"
#include "support.h"

using orvik::json;
using svctest::FakeBotApi;
using svctest::Service;

namespace {

const std::string kToken = "7712345678:AAH-test-token-Zq9xVw3";
const std::string kGroup = "-1001234567890";

orvik::HttpResponse me(const Service& svc, const std::string& key) {
  orvik::HttpRequest r;
  r.url = svc.base() + "/api/solver/me";
  r.headers.push_back({"Authorization", "Bearer " + key});
  r.read_timeout = 30;
  return orvik::http_request(r);
}

std::string key_in(const json& message) {
  std::smatch m;
  const std::string text = message.value("text", "");
  static const std::regex re("<code>([A-Z2-9]{6})</code>");
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

class BotTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"ORVIK_SERVICE_STORE", store_.empty() ? dir_.file("orvik.db") : store_},
                                            {"ORVIK_SERVICE_BOT_TOKEN", kToken},
                                            {"ORVIK_SERVICE_BOT_API", api_.url()},
                                            {"ORVIK_SERVICE_BOT_NAME", "OrvikTestBot"},
                                            {"ORVIK_SERVICE_BOT_CHAT", kGroup},
                                            {"ORVIK_SERVICE_BOT_POLL_SECONDS", "1"},
                                            {"ORVIK_SERVICE_GIFT", "10"},
                                            {"ORVIK_SERVICE_RULES", R"({"rep": 2, "task": 3})"},
                                            {"ORVIK_SERVICE_CAPS", R"({"chat": 4, "trainer": 30, "site": 6})"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Sends a private text and returns the bot's answer to it (the first message to that chat after it).
  json ask(long long user, const std::string& text) {
    const size_t before = api_.sent().size();
    api_.push(FakeBotApi::private_text(user, "Аня", text, ++message_id_));
    for (size_t n = before + 1;; ++n) {
      const auto sent = api_.wait_sent(n);
      if (sent[n - 1]["chat_id"] == user) return sent[n - 1];
    }
  }

  void deep_link_repeat_new_key_balance();
  svctest::TempDir dir_;
  std::string store_;  // "": SQLite in dir_
  FakeBotApi api_{kToken};
  long long message_id_ = 0;
};

TEST_F(BotTest, DeepLinkRepeatNewKeyBalance) { deep_link_repeat_new_key_balance(); }

TEST_F(BotTest, DeepLinkRepeatNewKeyBalanceOnPostgres) {
  svctest::Postgres pg;
  store_ = pg.fresh_database();
  deep_link_repeat_new_key_balance();
}

void BotTest::deep_link_repeat_new_key_balance() {
  Service svc(env(), dir_.path());

  // The deep link the program opens: a new key with the gift, and how to paste it.
  const json first = ask(501, "/start solver");
  EXPECT_EQ(first["chat_id"], 501);
  const std::string key = key_in(first);
  ASSERT_EQ(key.size(), 6u) << first.dump();
  const std::string text = first["text"];
  EXPECT_NE(text.find("в подарок"), std::string::npos) << text;
  EXPECT_NE(text.find("На счету: 10 запросов"), std::string::npos) << text;
  EXPECT_NE(text.find("Ctrl+V"), std::string::npos) << text;
  EXPECT_EQ(first["parse_mode"], "HTML");

  auto r = me(svc, key);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["balance"], 10);

  // The same user again, by command and by deep link: the same key, no second gift.
  for (const std::string cmd : {"/solver", "/start solver", "/solver@OrvikTestBot"}) {
    const json again = ask(501, cmd);
    EXPECT_EQ(key_in(again), key) << cmd;
    EXPECT_EQ(again["text"].get<std::string>().find("в подарок"), std::string::npos) << cmd;
  }
  EXPECT_EQ(json::parse(me(svc, key).body)["balance"], 10);

  // Another user gets another key.
  const std::string other = key_in(ask(502, "/solver"));
  ASSERT_EQ(other.size(), 6u);
  EXPECT_NE(other, key);

  // /balance: the balance and today's three figures with their caps.
  const std::string bal = ask(501, "/balance")["text"];
  EXPECT_NE(bal.find("На счету: 10 запросов"), std::string::npos) << bal;
  EXPECT_NE(bal.find("Тренажёры: 0/30"), std::string::npos) << bal;
  EXPECT_NE(bal.find("Время на сайте: 0/6"), std::string::npos) << bal;
  EXPECT_NE(bal.find("Беседа: 0/4"), std::string::npos) << bal;

  // /help names every command and the rules in effect.
  const std::string help = ask(501, "/help")["text"];
  for (const char* part : {"/solver", "/balance", "/newkey", "+3 за задачу", "+2 за «+»"})
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;

  // /newkey: a new key; the old one is refused at once, the balance moves along.
  const json nk = ask(501, "/newkey");
  const std::string fresh = key_in(nk);
  ASSERT_EQ(fresh.size(), 6u) << nk.dump();
  EXPECT_NE(fresh, key);
  EXPECT_EQ(me(svc, key).status, 401);
  r = me(svc, fresh);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["balance"], 10);
  EXPECT_EQ(key_in(ask(501, "/solver")), fresh);

  // A user without a key asking for the balance or a new key is sent to /solver.
  for (const std::string cmd : {"/balance", "/newkey"}) {
    const std::string t = ask(777, cmd)["text"];
    EXPECT_NE(t.find("/solver"), std::string::npos) << t;
    EXPECT_TRUE(key_in(ask(777, "/help")).empty());
  }

  // The token never reaches the log.
  svc.proc->signal(SIGTERM);
  EXPECT_EQ(svc.proc->wait(), 0);
  const std::string log = svc.log();
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find(kToken.substr(kToken.find(':') + 1)), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos) << "keys are logged by their hash only";
  EXPECT_NE(log.find("бот: запущен"), std::string::npos);
}

TEST_F(BotTest, ThanksInTheGroup) {
  Service svc(env(), dir_.path());
  const long long chat = std::stoll(kGroup);
  const std::string author = key_in(ask(601, "/solver"));  // author of the messages being thanked
  ASSERT_EQ(author.size(), 6u);

  struct Case {
    long long giver;
    std::string text;
    long long receiver;
    long long message;
    long long chat;
    long long gain;  // for the author
    const char* why;
  };
  const std::vector<Case> cases = {
      {602, "+", 601, 10, chat, 2, "a plus for the author"},
      {602, "+", 601, 10, chat, 0, "the same giver, receiver and message once only"},
      {601, "спасибо", 601, 10, chat, 0, "never for oneself"},
      {602, "отличный ответ", 601, 11, chat, 0, "other words do not count"},
      {603, "+", 601, 10, -100999, 0, "only in the configured group"},
      {603, "Спасибо!", 601, 10, chat, 2, "another giver on the same message; reaches the cap of 4"},
      {604, "+", 601, 12, chat, 0, "the daily cap"},
  };
  long long expected = 10;
  for (const Case& c : cases) {
    api_.push(FakeBotApi::group_text(c.chat, c.giver, "Участник", c.text, ++message_id_, c.receiver, c.message));
    // A private question after the update: once it is answered, the update before it was handled.
    const std::string bal = ask(601, "/balance")["text"];
    expected += c.gain;
    EXPECT_NE(bal.find("На счету: " + std::to_string(expected) + " "), std::string::npos) << c.why << "\n" << bal;
  }
  const json today = json::parse(me(svc, author).body)["today"];
  EXPECT_EQ(today["chat"]["got"], 4);
  EXPECT_EQ(today["chat"]["cap"], 4);

  // Thanks in the group are answered in the group; a key is never posted there.
  bool thanked = false;
  for (const json& m : api_.sent())
    if (m["chat_id"] == chat) thanked = thanked || m["text"].get<std::string>().find("+2 запроса") != std::string::npos;
  EXPECT_TRUE(thanked);
  const size_t before = api_.sent().size();
  api_.push(FakeBotApi::group_text(chat, 601, "Автор", "/solver", ++message_id_));
  const json group_answer = api_.wait_sent(before + 1)[before];
  EXPECT_EQ(group_answer["chat_id"], chat);
  EXPECT_TRUE(key_in(group_answer).empty());
  EXPECT_EQ(group_answer["text"].get<std::string>().find(author), std::string::npos);

  // A member thanked before they ever wrote to the bot finds the requests on their key.
  api_.push(FakeBotApi::group_text(chat, 602, "Участник", "+", ++message_id_, 605, 20));
  const json newcomer = ask(605, "/solver");
  EXPECT_NE(newcomer["text"].get<std::string>().find("На счету: 12 запросов"), std::string::npos) << newcomer.dump();
}

TEST_F(BotTest, RejectedTokenIsReportedWithoutTheToken) {
  const std::string wrong = "1111111:WRONG-secret-token-x";
  Service svc(env({{"ORVIK_SERVICE_BOT_TOKEN", wrong}}), dir_.path());
  svctest::wait_for_line(svc.log_path, "токен не принят");
  EXPECT_GT(api_.unauthorized(), 0);
  // The service itself keeps answering.
  orvik::HttpRequest r;
  r.url = svc.base() + "/healthz";
  EXPECT_EQ(orvik::http_request(r).status, 200);
  svc.proc->signal(SIGTERM);
  EXPECT_EQ(svc.proc->wait(), 0);
  EXPECT_EQ(svc.log().find(wrong), std::string::npos);
  EXPECT_EQ(svc.log().find("WRONG-secret"), std::string::npos);
}

}  // namespace
