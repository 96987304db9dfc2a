/*
 * Runs HTTP requests through libcurl and turns each outcome into either an answer or a typed
 * error. The GET and POST shorthands fill a request and hand it to http_request, which keeps a
 * Transfer on its stack and gives its address to three callbacks. libcurl calls these during the
 * blocking perform; they gather headers and body, and set a flag when they stop the transfer
 * themselves. classify then reads those flags to name the real cause, which libcurl's own result
 * code would hide.
 */
#include "model/http.h"
#include "app/numbers.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

namespace orvik {

namespace {

std::atomic<size_t> g_max_body{kDefaultMaxBody};

// curl_global_init must finish before a handle is made, and call_once makes threads that arrive
// together wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

using Clock = std::chrono::steady_clock;

// State of one request, shared by http_request and its callbacks. They all run on the calling
// thread inside curl_easy_perform, so no lock is needed.
struct Transfer {
  std::string body;
  HeaderList headers;
  size_t max_body = 0;
  bool too_large = false;
  // Read time-out bookkeeping: the idle clock starts once the connection is ready and restarts
  // whenever a byte moves in either direction.
  double read_timeout = 60;
  Clock::time_point last_activity{};
  bool connected = false;
  curl_off_t last_down = -1, last_up = -1;
  bool read_timed_out = false;
  CURL* easy = nullptr;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Tested before appending, so a body of exactly max_body bytes is accepted and one more byte is
  // refused. With a cap of 100 and 60 bytes held in a buffer of 60, a chunk of 10 asks for max(70,
  // 120) and reserves min(100, 120) = 100.
  if (t->body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  // Grow by doubling, but never past the cap, so the buffer itself stays within max_body.
  if (t->body.size() + len > t->body.capacity())
    t->body.reserve(std::min(t->max_body, std::max(t->body.size() + len, t->body.capacity() * 2)));
  t->body.append(data, len);
  return len;
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  const std::string line(data, len);
  // A new status line starts a new header block (100 Continue, a proxy's CONNECT answer, a
  // redirect): only the final answer's headers are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();
    return len;
  }
  // Splitting at the first colon keeps later ones in the value: "X: a:b" gives "a:b". The blank
  // line that ends the block has no colon and is skipped.
  const auto colon = line.find(':');
  if (colon != std::string::npos) t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return len;
}

// libcurl calls this during the transfer even while nothing arrives, which is what lets it notice
// silence. Returning 0 lets the transfer go on.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (!t->connected) {
    // Until the connection (including proxy and TLS) is ready, CURLOPT_CONNECTTIMEOUT rules.
    curl_off_t pre = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pre) != CURLE_OK || pre <= 0) return 0;
    t->connected = true;
    t->last_activity = now;
    t->last_down = dlnow;
    t->last_up = ulnow;
    return 0;
  }
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  // Measures the time since the last byte, not since the start: with a limit of 15 s, an answer
  // that sends something every 10 s can run for minutes.
  if (std::chrono::duration<double>(now - t->last_activity).count() > t->read_timeout) {
    t->read_timed_out = true;
    return 1;  // CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

bool contains_ci(const std::string& hay, const std::string& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); });
  return it != hay.end();
}

HttpError classify(CURLcode rc, const Transfer& t, const std::string& errbuf, long os_errno) {
  std::string text = errbuf.empty() ? curl_easy_strerror(rc) : errbuf;
  if (os_errno != 0) {
    const std::string os = std::strerror(static_cast<int>(os_errno));
    if (!contains_ci(text, os)) text += " (" + os + ")";
  }
  // The two flags are tested before the result code. A transfer stopped by on_body or on_progress
  // ends in a write error or a callback abort, which would otherwise be reported as
  // ConnectionError.
  if (t.too_large)
    return HttpError(HttpFailure::TooLarge, "ResponseTooLarge",
                     "response body exceeds " + std::to_string(t.max_body) + " bytes");
  if (t.read_timed_out)
    return HttpError(HttpFailure::Timeout, "ReadTimeout",
                     "no data for " + format_fixed(t.read_timeout, 1) + " s");
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl uses one code for its connect and low-speed time-outs, so whether on_progress saw
      // a ready connection decides the name.
      return HttpError(HttpFailure::Timeout, t.connected ? "ReadTimeout" : "ConnectTimeout", text);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return HttpError(HttpFailure::Connection, "ProxyError", text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpError(HttpFailure::Connection, "SSLError", text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError(HttpFailure::Invalid, "InvalidURL", text);
    default:
      break;
  }
  // A failure while talking to a proxy is reported as the proxy's, as the user has to fix that.
  if (rc == CURLE_COULDNT_CONNECT && !t.connected && contains_ci(text, "proxy"))
    return HttpError(HttpFailure::Connection, "ProxyError", text);
  return HttpError(HttpFailure::Connection, "ConnectionError", text);
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void set_default_max_body(size_t bytes) { g_max_body.store(bytes); }
size_t default_max_body() { return g_max_body.load(); }

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && contains_ci(k, name)) return v;
  return "";
}

HttpResponse http_request(const HttpRequest& req) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw HttpError(HttpFailure::Invalid, "ConnectionError", "curl_easy_init failed");
  CURL* c = easy.get();

  Transfer t;
  t.max_body = req.max_body ? req.max_body : default_max_body();
  t.read_timeout = req.read_timeout;
  t.easy = c;

  curl_slist* raw = nullptr;
  for (const auto& [k, v] : req.headers) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  // Without this libcurl waits for "100 Continue" before sending larger bodies.
  raw = curl_slist_append(raw, "Expect:");
  // libcurl keeps pointers to this list and to errbuf rather than copies, so both must live until
  // perform returns.
  std::unique_ptr<curl_slist, SlistDeleter> hdrs(raw);

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for time-outs, which do not go together with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // libcurl calls on_progress only with this set to 0; otherwise the read time-out would rest on
  // the coarser low-speed check.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  // Rounded up so that a tiny positive time-out does not become 0, which libcurl takes as its own
  // default.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(req.connect_timeout * 1000)));
  // Belt and braces for a server that keeps the line busy without answering: libcurl's own
  // low-speed check uses whole seconds, so it only backs up the progress callback.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With 60 s for reading and 10 s for connecting this gives 61 s, one more than the callback's
  // limit, to leave the callback the first chance.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(std::max(req.read_timeout, req.connect_timeout))) + 1);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROXY, req.proxy.c_str());  // "" disables every proxy
  // Refuses a body at once when its announced length is over the cap; on_body covers answers that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));
  static const std::string kEmpty;
  const std::string& b = req.body ? *req.body : kEmpty;  // libcurl reads it during perform
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The explicit size makes libcurl send the body whole even if it holds a zero byte. A missing
    // body goes out as a POST of length 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(c);
  HttpResponse resp;
  resp.elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  resp.used_proxy = req.proxy;
  // A body refused for its announced length need not have reached on_body, so the flag is set here
  // to give the same ResponseTooLarge error.
  if (rc == CURLE_FILESIZE_EXCEEDED) t.too_large = true;
  if (rc != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    throw classify(rc, t, errbuf, os_errno);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  resp.body = std::move(t.body);
  resp.headers = std::move(t.headers);
  return resp;
}

// 404 becomes "404 Client Error for url: …" and 503 becomes "503 Server Error for url: …";
// anything below 400 passes.
void raise_for_status(const HttpResponse& resp, const std::string& url) {
  if (resp.status >= 400) {
    const std::string what = resp.status < 500 ? "Client Error" : "Server Error";
    throw HttpError(HttpFailure::Status, "HTTPError",
                    std::to_string(resp.status) + " " + what + " for url: " + url, resp.status);
  }
}

// The one time-out serves both phases separately, so with 15 s a server that accepts late and then
// stays silent can hold the caller for about 30 s.
HttpResponse http_get(const std::string& url, const HeaderList& headers, double timeout, const std::string& proxy) {
  HttpRequest r;
  r.url = url;
  r.headers = headers;
  r.connect_timeout = timeout;
  r.read_timeout = timeout;
  r.proxy = proxy;
  return http_request(r);
}

// Nothing here adds a Content-Type, so it has to be among the caller's headers.
HttpResponse http_post_json(const std::string& url, const HeaderList& headers, const json& body,
                            double connect_timeout, double read_timeout, const std::string& proxy) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = headers;
  r.body = json_wire(body);
  r.connect_timeout = connect_timeout;
  r.read_timeout = read_timeout;
  r.proxy = proxy;
  return http_request(r);
}

// Invalid UTF-8 becomes the replacement character; the library's default mode would throw instead.
std::string json_wire(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace orvik
