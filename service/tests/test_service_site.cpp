// The "/solver" page in a real browser: headless Chromium from Debian, driven by chromedriver over
// W3C WebDriver (plain HTTP with libcurl, no browser downloads). Key entry, the balance shown, the
// reward after the (shortened) minutes, and two windows that do not earn twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "model/http.h"
#include "support.h"

using orvik::json;
using svctest::Service;

namespace {

const char* kChromium = "/usr/bin/chromium";
const char* kDriver = "/usr/bin/chromedriver";
const std::string kElement = "element-6066-11e4-a52e-4f735466cecf";

json wd(const std::string& method, const std::string& url, const json& body = nullptr) {
  orvik::HttpRequest r;
  r.method = method;
  r.url = url;
  if (method == "POST") {
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = body.is_null() ? "{}" : body.dump();
  }
  r.read_timeout = 60;
  const auto res = orvik::http_request(r);
  if (res.status != 200) throw std::runtime_error("WebDriver " + url + ": " + res.body.substr(0, 500));
  return json::parse(res.body)["value"];
}

// A text result of a WebDriver command, with the command in the failure.
std::string wd_text(const std::string& method, const std::string& url, const json& body = nullptr) {
  const json v = wd(method, url, body);
  if (!v.is_string()) throw std::runtime_error("WebDriver " + url + ": expected text, got " + v.dump());
  return v.get<std::string>();
}

// One chromedriver with one headless Chromium session.
class Browser {
 public:
  explicit Browser(const std::string& dir) : profile_(dir + "/profile") {
    port_ = svctest::free_port();
    driver_.emplace(std::vector<std::string>{kDriver, "--port=" + std::to_string(port_)}, std::map<std::string, std::string>{},
                    dir + "/chromedriver.log", dir + "/chromedriver.log");
    for (int i = 0; i < 200; ++i) {
      try {
        if (wd("GET", base() + "/status")["ready"] == true) break;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const json args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       "--disable-dev-shm-usage", "--disable-renderer-backgrounding",
                       "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
                       "--user-data-dir=" + profile_, "--window-size=1000,900"};
    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "chrome"}, {"goog:chromeOptions", {{"binary", kChromium}, {"args", args}}}}}}}};
    session_ = wd("POST", base() + "/session", caps)["sessionId"];
  }
  ~Browser() {
    try {
      wd("DELETE", s());
    } catch (const std::exception&) {
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string s() const { return base() + "/session/" + session_; }

  void go(const std::string& url) { wd("POST", s() + "/url", {{"url", url}}); }
  std::string find(const std::string& css) {
    const json e = wd("POST", s() + "/element", {{"using", "css selector"}, {"value", css}});
    if (!e.contains(kElement)) throw std::runtime_error("WebDriver: no element " + css + ": " + e.dump());
    return e[kElement];
  }
  void type(const std::string& css, const std::string& text) { wd("POST", s() + "/element/" + find(css) + "/value", {{"text", text}}); }
  void click(const std::string& css) { wd("POST", s() + "/element/" + find(css) + "/click"); }
  std::string text(const std::string& css) { return wd_text("GET", s() + "/element/" + find(css) + "/text"); }
  json script(const std::string& js) { return wd("POST", s() + "/execute/sync", {{"script", js}, {"args", json::array()}}); }
  std::string window() { return wd_text("GET", s() + "/window"); }
  std::string new_window() { return wd("POST", s() + "/window/new", {{"type", "window"}})["handle"]; }
  void switch_to(const std::string& handle) { wd("POST", s() + "/window", {{"handle", handle}}); }

  // Waits (up to `seconds`) until the element's text holds `needle`; returns the last text.
  std::string wait_text(const std::string& css, const std::string& needle, int seconds = 30) {
    std::string t;
    for (int i = 0; i < seconds * 10; ++i) {
      t = text(css);
      if (t.find(needle) != std::string::npos) return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return t;
  }

 private:
  std::string profile_;
  int port_ = 0;
  std::optional<svctest::Process> driver_;
  std::string session_;
};

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0 || ::access(kDriver, X_OK) != 0)
      GTEST_FAIL() << "needs chromium and chromium-driver (scripts/install-deps.sh)";
  }
  std::map<std::string, std::string> env() {
    return {{"ORVIK_SERVICE_STORE", dir_.file("orvik.db")},
            {"ORVIK_SERVICE_RULES", R"({"site_reward": 1, "site_minutes": 2})"},
            {"ORVIK_SERVICE_CAPS", R"({"site": 12})"},
            {"ORVIK_SERVICE_SITE_MINUTE_SECONDS", "1"},
            {"ORVIK_SERVICE_SITE_BEAT_SECONDS", "1"}};
  }
  std::string make_key(long long balance) {
    return json::parse(svctest::admin(env(), {"create", "--name", "Маша", "--balance", std::to_string(balance)}))["key"];
  }
  json me(const Service& svc, const std::string& key) {
    orvik::HttpRequest r;
    r.url = svc.base() + "/api/solver/me";
    r.headers.push_back({"Authorization", "Bearer " + key});
    return json::parse(orvik::http_request(r).body);
  }
  svctest::TempDir dir_;
};

TEST_F(SiteTest, KeyBalanceRewardAndTwoWindows) {
  Service svc(env(), dir_.path());
  const std::string key = make_key(7);
  Browser b(dir_.path());

  b.go(svc.base() + "/solver");
  EXPECT_EQ(b.script("return document.documentElement.lang"), "ru");
  EXPECT_EQ(b.script("return document.getElementById('account').hidden"), true);

  // A malformed key is refused on the page; a wrong one by the service, with its message.
  b.type("#key", "abc");
  b.click("#show");
  EXPECT_NE(b.wait_text("#message", "6 символов").find("6 символов"), std::string::npos);
  b.script("document.getElementById('key').value = ''");
  b.type("#key", "ZZZZZZ");
  b.click("#show");
  EXPECT_NE(b.wait_text("#message", "не подошёл").find("не подошёл"), std::string::npos);

  // The right key (typed in lower case, with spaces): balance, name and today's rows.
  const auto t0 = std::chrono::steady_clock::now();
  b.script("document.getElementById('key').value = ''");
  b.type("#key", " " + std::string(1, static_cast<char>(std::tolower(key[0]))) + key.substr(1));
  b.click("#show");
  EXPECT_NE(b.wait_text("#message", "Ключ принят").find("Ключ принят"), std::string::npos);
  EXPECT_EQ(b.text("#balance"), "7");
  EXPECT_EQ(b.text("#name"), "Маша");
  EXPECT_EQ(b.text("#t-site"), "0/12 сегодня");
  EXPECT_EQ(b.script("return document.visibilityState"), "visible");

  // After 2 shortened minutes of presence the reward arrives and the page shows it.
  EXPECT_EQ(b.wait_text("#t-site", "1/12", 40), "1/12 сегодня");
  EXPECT_EQ(b.wait_text("#balance", "8", 10), "8");

  // A second window with the same key: both visible and reporting, yet time counts once.
  const std::string first = b.window();
  const std::string second = b.new_window();
  b.switch_to(second);
  b.go(svc.base() + "/solver");
  b.type("#key", key);
  b.click("#show");
  EXPECT_NE(b.wait_text("#message", "Ключ принят").find("Ключ принят"), std::string::npos);
  EXPECT_EQ(b.script("return document.visibilityState"), "visible");
  b.switch_to(first);
  EXPECT_EQ(b.script("return document.visibilityState"), "visible");
  std::this_thread::sleep_for(std::chrono::seconds(9));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long got = me(svc, key)["today"]["site"]["got"];
  // One reward per 2 s of real time at most (two windows counting twice would pass it).
  EXPECT_GE(got, 3);
  EXPECT_LE(got, static_cast<long long>(elapsed / 2.0)) << "elapsed " << elapsed << " s";
  EXPECT_EQ(me(svc, key)["balance"], 7 + got);
}

}  // namespace
