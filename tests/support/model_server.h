#pragma once
// A model server for tests: real HTTP/1.1 on 127.0.0.1 with an ephemeral port, served on its own
// threads (one per connection, so concurrent clients work). Every answer closes its connection.
//
// Built-in routes (answers shaped as the protocols' published documents):
//   POST …/chat/completions  chat completion with the model text in choices[0].message.content
//   POST …/responses         Responses object with the text in an output "message" item
//   GET  …/models            {"object":"list","data": models()}
//   POST /api/chat           Ollama chat answer (durations in nanoseconds)
//   GET  /api/tags /api/ps /api/version   Ollama lists and version (404 when set_ollama(false))
//   GET  …/me                hosted account (set_me), 401 when set_valid_key() does not match
// Model calls under "/api/solver/" also need the valid key when one is set. With set_balance()
// every model answer carries "X-Orvik-Balance".
//
// Which answer a request gets, first match wins:
//   1. a reply queued with push() for a path suffix the request's path ends with ("" = any path);
//   2. the handler of set_handler() when it returns a reply;
//   3. the built-in route, whose model text comes from set_answer() / set_answer_fn().
// Every request is recorded (method, path, query, headers, body) before it is answered.
//
// Faults on demand, as replies: Reply::stall (silence, then close), reset_mid_body (a promised body
// cut by a TCP reset), huge (a body of N bytes streamed without holding it), trickle (a body sent in
// small pieces with pauses), close_without_answer, and any status with any body. refused_url()
// names a port where nobody listens.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/config.h"

namespace orvik::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", "" when none
  Headers headers;
  std::string body;

  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  bool has_header(const std::string& name) const;
  json json_body() const;  // the body parsed (throws when it is not JSON)
};

struct Reply {
  enum class Fault { None, Stall, ResetMidBody, Huge, Trickle, Close };

  int status = 200;
  Headers headers;  // extra headers (Content-Type and Content-Length are added)
  std::string body;
  std::string content_type = "application/json";
  Fault fault = Fault::None;
  double seconds = 0;  // Stall: silence before closing; Trickle: pause between pieces
  size_t bytes = 0;    // Huge: body size

  static Reply json_reply(int status, const json& body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  // {"error": {"message": m, "type": "invalid_request_error", "param": null, "code": null}}
  static Reply error(int status, const std::string& message);
  static Reply stall(double seconds);
  static Reply reset_mid_body();
  static Reply huge(size_t bytes);
  static Reply trickle(std::string body, double pause);
  static Reply close_without_answer();
  Reply& with_header(std::string name, std::string value);
};

// Protocol answers carrying a model text (also used by the built-in routes).
json chat_completion_answer(const std::string& text, const std::string& model = "test-model");
json responses_answer(const std::string& text, const std::string& model = "test-model");
json ollama_chat_answer(const std::string& text, const std::string& model = "test-model");

class ModelServer {
 public:
  ModelServer();
  ~ModelServer();
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;  // "http://127.0.0.1:PORT" + path

  // The model text of the built-in model routes (default "{\"answer\": [1]}").
  void set_answer(std::string text);
  void set_answer_fn(std::function<std::string(const Request&)> fn);
  // Queues one reply for the next request whose path ends with `path_suffix` ("" = any path).
  void push(const std::string& path_suffix, Reply reply);
  void set_handler(std::function<std::optional<Reply>(const Request&)> fn);

  void set_models(json data);  // entries of GET …/models (default: two plain models)
  void set_ollama(bool on);    // whether /api/* answers as Ollama (default true)
  void set_tags(json models);  // "models" of /api/tags
  void set_ps(json models);    // "models" of /api/ps
  void set_balance(std::optional<long long> balance);
  void set_me(json account);
  void set_valid_key(std::string key);  // "" = any key is accepted

  std::vector<Request> requests() const;
  std::vector<Request> requests_to(const std::string& path_suffix) const;
  void clear_requests();

 private:
  void accept_loop();
  void serve(int fd);
  Reply answer(const Request& req);
  Reply builtin(const Request& req);
  bool sleep_unless_stopped(double seconds);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread acceptor_;
  std::vector<std::thread> workers_;

  std::vector<Request> log_;
  std::deque<std::pair<std::string, Reply>> queue_;
  std::function<std::optional<Reply>(const Request&)> handler_;
  std::function<std::string(const Request&)> answer_fn_;
  std::string answer_ = "{\"answer\": [1]}";
  json models_;
  bool ollama_ = true;
  json tags_, ps_, me_;
  std::optional<long long> balance_;
  std::string valid_key_;
};

// "http://127.0.0.1:PORT" of a loopback port that refuses connections.
std::string refused_url();

// Writes a whole buffer to a socket; false when the peer went away.
bool send_all(int fd, const char* data, size_t len);

}  // namespace orvik::test
