// The account page of the desktop program against the real orvik-service: today's three figures
// are the ones the service's Telegram bot reports to the same user with /balance. The user gets the
// key from the bot (a fake Bot API on 127.0.0.1), earns in two ways (a trainer credit and a "+" in
// the course's group), and the page and the bot must agree row by row. Built with the service only.
#ifdef ORVIK_SERVICE_BINARY
#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>
#include <map>
#include <regex>

#include "app/paths.h"
#include "fake_bot_api.h"
#include "model/account.h"
#include "model/http.h"
#include "shell/app_shell.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/settings_panel.h"

using namespace orvik;
using orvik::test::TempDir;
using svctest::FakeBotApi;

namespace {

const std::string kToken = "7712345678:AAH-today-token-Kp2";
const long long kGroup = -1001234567890;
const std::string kSecret = "trainer-secret-today";

// "📚 Тренажёры: 6/30" → {"📚 Тренажёры", "6/30"} for every row of the bot's /balance answer.
std::map<std::string, std::string> bot_rows(const std::string& text) {
  std::map<std::string, std::string> rows;
  static const std::regex row(R"(([^\n:]+): (\d+/\d+)\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) rows[(*it)[1]] = (*it)[2];
  return rows;
}

class AccountToday : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    ACCOUNT.reset();
    port_ = test::free_port();
    ASSERT_GT(port_, 0);
    service_ = std::make_unique<test::Child>(
        std::vector<std::string>{ORVIK_SERVICE_BINARY},
        std::map<std::string, std::string>{{"ORVIK_SERVICE_CONFIG", home_.file("no-service-config.json")},
                                           {"ORVIK_SERVICE_STORE", home_.file("service.db")},
                                           {"ORVIK_SERVICE_LISTEN", "127.0.0.1:" + std::to_string(port_)},
                                           {"ORVIK_SERVICE_BOT_TOKEN", kToken},
                                           {"ORVIK_SERVICE_BOT_API", api_.url()},
                                           {"ORVIK_SERVICE_BOT_NAME", "OrvikTestBot"},
                                           {"ORVIK_SERVICE_BOT_CHAT", std::to_string(kGroup)},
                                           {"ORVIK_SERVICE_BOT_POLL_SECONDS", "1"},
                                           {"ORVIK_SERVICE_CREDIT_SECRET", kSecret},
                                           {"ORVIK_SERVICE_GIFT", "10"},
                                           {"ORVIK_SERVICE_RULES", R"({"rep": 2, "task": 3})"},
                                           {"ORVIK_SERVICE_CAPS", R"({"chat": 4, "trainer": 30, "site": 6})"}});
    ASSERT_TRUE(test::pump_until([&] { return call("GET", "/healthz").status == 200; }, 30000))
        << "the service never answered";
  }
  void TearDown() override {
    app_.reset();
    ACCOUNT.reset();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  HttpResponse call(const std::string& method, const std::string& path, const HeaderList& headers = {},
                    const std::string& body = "") {
    HttpRequest r;
    r.method = method;
    r.url = base() + path;
    r.headers = headers;
    if (method == "POST") {
      r.headers.push_back({"Content-Type", "application/json"});
      r.body = body;
    }
    r.read_timeout = 10;
    try {
      return http_request(r);
    } catch (const std::exception&) {
      return {};
    }
  }
  // A private message to the bot, and the bot's answer to it.
  json ask(long long user, const std::string& text) {
    const size_t before = api_.sent().size();
    api_.push(FakeBotApi::private_text(user, "Аня", text, ++message_id_));
    for (size_t n = before + 1;; ++n) {
      const auto sent = api_.wait_sent(n);
      if (sent[n - 1]["chat_id"] == user) return sent[n - 1];
    }
  }
  // The desktop program, signed in with `key` against the service, on its account page.
  SettingsPanel* open_account(const std::string& key) {
    ::setenv("ORVIK_SOLVER_HOME", home_.path().c_str(), 1);
    test::write_file(home_.file("config.json"),
                     json{{"provider", "orvik"}, {"orvik_api", base() + "/api/solver/v1"}, {"orvik_key", key}}.dump());
    init_paths();
    app_ = std::make_unique<App>();
    app_->open_panel_on("account");
    return dynamic_cast<SettingsPanel*>(app_->panel.data());
  }
  // "6/30" of a row of the account page ("6/30 сегодня"), or "" while the page has none.
  static std::string page_row(SettingsPanel* p, const char* source) {
    for (QWidget* w : p->page("account")->findChildren<QWidget*>(QString("today_") + source)) {
      if (w->isHidden()) continue;
      if (auto* figures = w->findChild<QLabel*>("figures")) {
        const std::string t = figures->text().toStdString();
        return t.substr(0, t.find(' '));
      }
    }
    return "";
  }

  TempDir home_;
  FakeBotApi api_{kToken};
  int port_ = 0;
  std::unique_ptr<test::Child> service_;
  std::unique_ptr<App> app_;
  long long message_id_ = 0;
};

TEST_F(AccountToday, ThePageShowsWhatTheBotReports) {
  // The key comes from the bot, as the login window tells the user.
  static const std::regex code("<code>([A-Z2-9]{6})</code>");
  std::smatch m;
  const std::string first = ask(701, "/start solver")["text"];
  ASSERT_TRUE(std::regex_search(first, m, code)) << first;
  const std::string key = m[1];

  // Earned today: two tasks on the trainer (3 each) and one "+" in the group (2).
  const auto credited = call("POST", "/api/solver/credit", {{"X-Orvik-Secret", kSecret}},
                             json{{"key", key}, {"source", "trainer"}, {"count", 2}, {"event_id", "t-1"}}.dump());
  ASSERT_EQ(credited.status, 200) << credited.body;
  api_.push(FakeBotApi::group_text(kGroup, 702, "Участник", "+", ++message_id_, 701, 50));

  const std::string balance = ask(701, "/balance")["text"];
  const auto rows = bot_rows(balance);
  ASSERT_EQ(rows.size(), 3u) << balance;
  EXPECT_EQ(rows.at("📚 Тренажёры"), "6/30") << balance;
  EXPECT_EQ(rows.at("⏱ Время на сайте"), "0/6") << balance;
  EXPECT_EQ(rows.at("💬 Беседа"), "2/4") << balance;

  SettingsPanel* p = open_account(key);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(test::pump_until([&] { return page_row(p, "trainer") == rows.at("📚 Тренажёры"); }, 20000))
      << "the page shows " << page_row(p, "trainer") << "\n" << balance;
  EXPECT_EQ(page_row(p, "site"), rows.at("⏱ Время на сайте"));
  EXPECT_EQ(page_row(p, "chat"), rows.at("💬 Беседа"));
}

}  // namespace
#endif
