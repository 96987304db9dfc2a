#pragma once
// The one HTTP client of the program, a thin layer over libcurl.
//
// http_request() performs one request on the calling thread and returns the answer whatever its
// status; it throws HttpError when no answer arrived. Every transfer:
//   - gives up connecting after `connect_timeout` seconds (name resolution, TCP, proxy, TLS);
//   - gives up reading when no byte moved for `read_timeout` seconds once connected, so a slow but
//     steady answer is never cut, while a stalled server never holds a thread for longer than
//     connect_timeout + read_timeout;
//   - uses `proxy` for every scheme when it is not empty (http://, https://, socks5://, socks5h://)
//     and no proxy at all otherwise (proxy variables of the environment are ignored);
//   - verifies TLS certificates and host names;
//   - stops with HttpError kind TooLarge as soon as the body passes `max_body` bytes, so memory
//     stays bounded whatever the server sends.
// Safe to call from any number of threads at once; libcurl is initialised once on first use.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"

namespace orvik {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Default cap on a response body (32 MiB). Tests may lower it for the whole process.
inline constexpr size_t kDefaultMaxBody = size_t{32} << 20;
void set_default_max_body(size_t bytes);
size_t default_max_body();

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  HeaderList headers;                 // sent as given, in order
  std::optional<std::string> body;    // POST body; sent with Content-Length
  double connect_timeout = 10;        // seconds
  double read_timeout = 60;           // seconds without a byte once connected
  std::string proxy;                  // "" = no proxy
  size_t max_body = 0;                // 0 = default_max_body()
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HeaderList headers;   // of the final answer, names as the server wrote them
  double elapsed = 0;   // seconds from the start of the transfer to its end
  std::string used_proxy;  // the proxy libcurl was told to use ("" = none)

  // The value of the first header with this name compared without regard to case, or "".
  std::string header(const std::string& name) const;
};

// Why a request failed.
enum class HttpFailure {
  Timeout,     // connect or read time-out
  Connection,  // refused, unreachable, name resolution, proxy, TLS, connection reset
  TooLarge,    // body larger than the cap
  Status,      // an answer with a status of 400 or more (only from raise_for_status)
  Invalid,     // unusable address or request
};

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpFailure failure, std::string kind, const std::string& text, long status = 0)
      : std::runtime_error(text), failure_(failure), kind_(std::move(kind)), status_(status) {}
  HttpFailure failure() const { return failure_; }
  // Short English name of the failure for messages: "ConnectTimeout", "ReadTimeout",
  // "ConnectionError", "ProxyError", "SSLError", "ResponseTooLarge", "HTTPError", "InvalidURL".
  const std::string& kind() const { return kind_; }
  long status() const { return status_; }

 private:
  HttpFailure failure_;
  std::string kind_;
  long status_;
};

HttpResponse http_request(const HttpRequest& req);

// Throws HttpError(Status, "HTTPError", "{status} Error for url: {url}") for a status of 400 or more.
void raise_for_status(const HttpResponse& resp, const std::string& url);

// Shorthands.
HttpResponse http_get(const std::string& url, const HeaderList& headers, double timeout,
                      const std::string& proxy = "");
HttpResponse http_post_json(const std::string& url, const HeaderList& headers, const json& body,
                            double connect_timeout, double read_timeout, const std::string& proxy = "");

// JSON text as it goes over the wire: compact, non-ASCII kept as UTF-8.
std::string json_wire(const json& v);

}  // namespace orvik
