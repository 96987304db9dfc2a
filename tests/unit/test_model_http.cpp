// The libcurl layer against a loopback server that misbehaves on demand.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

#include "model/http.h"
#include "support/model_server.h"
#include "support/socks_proxy.h"

namespace orvik {
namespace {

using test::ModelServer;
using test::Reply;

// Sends requests through http_request() to local servers that answer, stall, break off, flood or
// refuse, and checks that each outcome becomes either a response or an HttpError of the right
// class. The requests come from post(), and failure_of() turns the exception into values that can
// be compared. An HTTP error status counts as an answer until raise_for_status() is called on it.
// The body cap is process-wide, so a test that changes it has to put the default back.
HttpRequest post(const std::string& url, double read_timeout = 5) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}};
  r.body = json_wire(json{{"привет", "мир"}, {"n", 1}});
  r.connect_timeout = 5;
  r.read_timeout = read_timeout;
  return r;
}

// The optional pointers also receive the kind and the text of the error. If the request succeeds,
// the test is marked failed on the spot, so the Invalid returned then cannot pass for a real
// result, even where Invalid is expected.
HttpFailure failure_of(const HttpRequest& r, std::string* kind = nullptr, std::string* text = nullptr) {
  try {
    http_request(r);
  } catch (const HttpError& e) {
    if (kind) *kind = e.kind();
    if (text) *text = e.what();
    return e.failure();
  }
  ADD_FAILURE() << "request to " << r.url << " did not fail";
  return HttpFailure::Invalid;
}

TEST(Http, SendsBodyAndHeadersAndReadsAnswerHeadersWithoutRegardToCase) {
  ModelServer srv;
  srv.push("/x", Reply::json_reply(201, {{"ok", true}}).with_header("x-orvik-balance", "7"));
  const HttpResponse r = http_request(post(srv.url("/x?a=1")));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"ok\":true}");
  // The server sent the name in lower case. A header that is absent reads as an empty string, so
  // the caller needs no separate check.
  EXPECT_EQ(r.header("X-Orvik-Balance"), "7");
  EXPECT_EQ(r.header("missing"), "");

  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/x");
  EXPECT_EQ(reqs[0].query, "a=1");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer K");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a POST and hold the body back until the server
  // agrees; the header must not be sent.
  EXPECT_FALSE(reqs[0].has_header("Expect"));
  // The Cyrillic key and value must survive encoding and parsing unchanged.
  EXPECT_EQ(reqs[0].json_body(), (json{{"привет", "мир"}, {"n", 1}}));
}

TEST(Http, ErrorStatusIsAnAnswerUntilRaiseForStatus) {
  ModelServer srv;
  srv.push("", Reply::error(503, "busy"));
  const HttpResponse r = http_request(post(srv.url("/y")));
  EXPECT_EQ(r.status, 503);
  try {
    // The same response that was returned normally above now raises, and the exception carries the
    // status code.
    raise_for_status(r, srv.url("/y"));
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_EQ(e.failure(), HttpFailure::Status);
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.kind(), "HTTPError");
  }
}

TEST(Http, FailuresAreClassified) {
  ModelServer srv;
  struct Case {
    const char* name;
    Reply reply;
    HttpFailure want;
    const char* kind;
  };
  // Breaking off inside the body and closing before any answer are both connection failures; only
  // silence counts as a timeout.
  std::vector<Case> cases = {
      {"stall past the read timeout", Reply::stall(30), HttpFailure::Timeout, "ReadTimeout"},
      {"reset in the middle of the body", Reply::reset_mid_body(), HttpFailure::Connection, "ConnectionError"},
      {"closed without an answer", Reply::close_without_answer(), HttpFailure::Connection, "ConnectionError"},
  };
  for (auto& c : cases) {
    srv.push("", c.reply);
    std::string kind;
    // The 1 s read timeout ends the 30 s stall early, so the row takes about a second.
    EXPECT_EQ(failure_of(post(srv.url("/z"), 1), &kind), c.want) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }
}

TEST(Http, RefusedConnectionSaysRefused) {
  std::string kind, text;
  EXPECT_EQ(failure_of(post(test::refused_url() + "/v1"), &kind, &text), HttpFailure::Connection);
  EXPECT_EQ(kind, "ConnectionError");
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
}

TEST(Http, TlsToAPlainServerIsATlsConnectionFailure) {
  ModelServer srv;
  std::string url = srv.url("/v1");
  // Replaces the four letters "http" and leaves the rest of the address alone, so a TLS handshake
  // is sent to a port that speaks plain HTTP. The failure class is the same as for a refused
  // connection, and the kind tells them apart.
  url.replace(0, 4, "https");
  std::string kind;
  EXPECT_EQ(failure_of(post(url), &kind), HttpFailure::Connection);
  EXPECT_EQ(kind, "SSLError");
}

TEST(Http, UnusableAddressIsInvalid) {
  EXPECT_EQ(failure_of(post("htp:/nowhere")), HttpFailure::Invalid);
}

TEST(Http, SlowButSteadyAnswerIsNotCut) {
  ModelServer srv;
  // Eight pieces 0.3 s apart: 2.4 s in all, well over the 1 s read timeout, never 1 s silent.
  const std::string body = json_wire(json{{"text", std::string(80, 'a')}});
  srv.push("", Reply::trickle(body, 0.3));
  const HttpResponse r = http_request(post(srv.url("/slow"), 1));
  EXPECT_EQ(r.body, body);
}

TEST(Http, HugeAnswerFailsCleanlyWithBoundedMemory) {
  ModelServer srv;
  // Offers 200 MB under the default cap. The transfer has to be abandoned on the way, not measured
  // after it has been stored.
  srv.push("", Reply::huge(size_t{200} << 20));
  std::string kind;
  EXPECT_EQ(failure_of(post(srv.url("/huge"), 10), &kind), HttpFailure::TooLarge);
  EXPECT_EQ(kind, "ResponseTooLarge");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The whole process (server included) stays far below the 200 MB that were offered.
  // (Sanitizers add shadow memory in proportion, so the figure only means something without them.)
  rusage ru{};
  // ru_maxrss is the peak since the process started, so memory used by earlier tests in the same
  // run counts too. Linux reports it in KiB, which makes the limit 120 MB.
  getrusage(RUSAGE_SELF, &ru);
  EXPECT_LT(ru.ru_maxrss, 120L * 1024) << "peak RSS in KiB";
#endif
}

TEST(Http, BodyCapIsConfigurable) {
  ModelServer srv;
  // With a cap of 1000 bytes, the body of 5000 is refused and the one of 900 passes whole.
  set_default_max_body(1000);
  srv.push("", Reply::text(200, std::string(5000, 'y')));
  EXPECT_EQ(failure_of(post(srv.url("/cap"))), HttpFailure::TooLarge);
  srv.push("", Reply::text(200, std::string(900, 'y')));
  EXPECT_EQ(http_request(post(srv.url("/cap"))).body.size(), 900u);
  set_default_max_body(kDefaultMaxBody);
}

TEST(Http, Socks5hProxyCarriesTheRequestAndResolvesTheName) {
  ModelServer srv;
  test::Socks5Proxy proxy;
  // Names under .invalid never resolve in public DNS, so a 200 shows that the name was handed to
  // the proxy. The recorded target confirms it: it holds the host name, not an address.
  HttpRequest r = post("http://model-host.invalid:" + std::to_string(srv.port()) + "/v1/chat/completions");
  r.proxy = proxy.url();
  const HttpResponse resp = http_request(r);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.used_proxy, proxy.url());
  ASSERT_EQ(proxy.targets().size(), 1u);
  EXPECT_EQ(proxy.targets()[0], "model-host.invalid:" + std::to_string(srv.port()));
  EXPECT_EQ(srv.requests_to("/chat/completions").size(), 1u);
}

TEST(Http, DeadProxyIsAConnectionFailure) {
  HttpRequest r = post("http://127.0.0.1:9/v1");
  r.proxy = "socks5h://" + test::refused_url().substr(7);
  EXPECT_EQ(failure_of(r), HttpFailure::Connection);
}

TEST(Http, ConcurrentRequestsFromManyThreads) {
  ModelServer srv;
  std::vector<std::thread> threads;
  // Eight threads add to this counter, so it has to be atomic. It is read after the joins, when
  // all of them have finished.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (http_request(post(srv.url("/v1/chat/completions"))).status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(srv.requests().size(), 8u);
}

}  // namespace
}  // namespace orvik
