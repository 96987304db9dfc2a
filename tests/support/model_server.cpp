/*
 * Accepts loopback connections on one thread and gives each its own worker, which reads a single
 * request, records it, picks a reply and sends it, whole or with the requested fault. The test
 * thread changes the settings while workers run, so both sides go through mu_, and callbacks are
 * copied out and called without it. Stopping sets stop_ under that mutex, which ends the accept
 * loop and cuts pauses short; the destructor then joins all threads before the members go away.
 */
#include "support/model_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace orvik::test {

namespace {

std::string lower(std::string s) {
  // The unsigned char cast matters: std::tolower is undefined for negative values other than EOF,
  // which bytes above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// Reads until the buffer holds `want` bytes beyond `have`; false when the peer closed.
bool read_more(int fd, std::string& buf) {
  // One successful recv is enough to return true, however few bytes it brought; callers loop until
  // they have what they need.
  char tmp[65536];
  while (true) {
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n > 0) {
      buf.append(tmp, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

std::optional<Request> read_request(int fd) {
  std::string buf;
  size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // Without the limit, a peer that never sends the blank line would grow the buffer endlessly. A
    // successful read_more() adds at least one byte, so buf[0] below exists.
    if (buf.size() > (1u << 20) || !read_more(fd, buf)) return std::nullopt;
    if (static_cast<unsigned char>(buf[0]) == 0x16) {
      // A TLS handshake sent to this plain-HTTP server: answer as plain servers do.
      const std::string bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
      send_all(fd, bad.data(), bad.size());
      return std::nullopt;
    }
  }
  Request req;
  const std::string head = buf.substr(0, head_end);
  // A recv can bring the start of the body along with the head, so the bytes after the blank line
  // are kept for the body reading below.
  std::string rest = buf.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  // For "GET /v1/models?x=1 HTTP/1.1" the spaces are at 3 and 18, so the target is the 14
  // characters between them, later split into path "/v1/models" and query "x=1".
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  req.method = first.substr(0, sp1);
  std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto q = target.find('?'); q != std::string::npos) {
    req.query = target.substr(q + 1);
    target.resize(q);
  }
  req.path = target;
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The head was cut before its final CRLF, so the last header line has none and runs to the
    // end; pos then passes head.size() and the loop stops.
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(pos, e - pos);
    if (auto c = line.find(':'); c != std::string::npos)
      req.headers.emplace_back(trim(line.substr(0, c)), trim(line.substr(c + 1)));
    pos = e + 2;
  }
  // This must go out before the body is read: a client that sent Expect may hold the body back
  // until it sees the interim answer.
  if (lower(req.header("Expect")) == "100-continue") {
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    send_all(fd, cont.data(), cont.size());
  }
  if (lower(req.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
    std::string body;
    while (true) {
      size_t le;
      while ((le = rest.find("\r\n")) == std::string::npos)
        if (!read_more(fd, rest)) return std::nullopt;
      // Chunk sizes are hexadecimal, so "1a" means 26 bytes. For "5\r\nhello\r\n" le is 1 and the
      // whole chunk takes 1 + 2 + 5 + 2 = 10 bytes, the amount awaited and then erased.
      const size_t size = std::stoul(rest.substr(0, le), nullptr, 16);
      while (rest.size() < le + 2 + size + 2)
        if (!read_more(fd, rest)) return std::nullopt;
      body.append(rest, le + 2, size);
      rest.erase(0, le + 2 + size + 2);
      // The zero-size chunk ends the body, and is tested only after its own closing CRLF has been
      // consumed.
      if (size == 0) break;
    }
    req.body = std::move(body);
  } else {
    const std::string cl = req.header("Content-Length");
    // With neither chunked encoding nor a Content-Length the body is taken as empty, so a GET does
    // not wait for more data.
    const size_t want = cl.empty() ? 0 : std::stoul(cl);
    while (rest.size() < want)
      if (!read_more(fd, rest)) return std::nullopt;
    req.body = rest.substr(0, want);
  }
  return req;
}

// Without a length no Content-Length is written, and the client has to take the end of the
// connection as the end of the body. Headers from the reply are appended, not substituted, so
// repeating a name already written here sends it twice.
std::string head_of(const Reply& r, std::optional<size_t> length, const Headers& extra) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  h += "Content-Type: " + r.content_type + "\r\n";
  if (length) h += "Content-Length: " + std::to_string(*length) + "\r\n";
  h += "Connection: close\r\n";
  for (const auto& [k, v] : extra) h += k + ": " + v + "\r\n";
  for (const auto& [k, v] : r.headers) h += k + ": " + v + "\r\n";
  return h + "\r\n";
}

}  // namespace

bool send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process. send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// ---- Request / Reply ---------------------------------------------------------------------------

std::string Request::header(const std::string& name) const {
  // Names are compared in lower case on both sides; when a header is repeated, the first value
  // wins.
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return "";
}

bool Request::has_header(const std::string& name) const {
  const std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

json Request::json_body() const { return json::parse(body); }

Reply Reply::json_reply(int status, const json& body) {
  Reply r;
  r.status = status;
  // Invalid UTF-8 in a test's text is replaced in the output instead of making dump() throw on the
  // worker thread.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::error(int status, const std::string& message) {
  return json_reply(status, {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr},
                                        {"code", nullptr}}}});
}

Reply Reply::stall(double seconds) {
  Reply r;
  r.fault = Fault::Stall;
  r.seconds = seconds;
  return r;
}

Reply Reply::reset_mid_body() {
  // The long text gives the body enough bytes that cutting it in half leaves a clearly unfinished
  // JSON document.
  Reply r = json_reply(200, chat_completion_answer(std::string(4000, 'x')));
  r.fault = Fault::ResetMidBody;
  return r;
}

Reply Reply::huge(size_t bytes) {
  Reply r;
  r.fault = Fault::Huge;
  r.bytes = bytes;
  return r;
}

Reply Reply::trickle(std::string body, double pause) {
  Reply r;
  r.body = std::move(body);
  r.fault = Fault::Trickle;
  r.seconds = pause;
  return r;
}

Reply Reply::close_without_answer() {
  Reply r;
  r.fault = Fault::Close;
  return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---- protocol answers --------------------------------------------------------------------------

json chat_completion_answer(const std::string& text, const std::string& model) {
  // json::array is spelled out because nlohmann::json turns a braced list into an object when
  // every element is a pair starting with a string. The usage numbers agree: 42 + 7 = 49.
  return {{"id", "chatcmpl-test"},
          {"object", "chat.completion"},
          {"created", 1741476777},
          {"model", model},
          {"choices", json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                                    {"logprobs", nullptr},
                                    {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 42}, {"completion_tokens", 7}, {"total_tokens", 49}}}};
}

json responses_answer(const std::string& text, const std::string& model) {
  // The text sits two arrays deep, at output[0].content[0].text. Token counts add up here too: 328
  // + 52 = 380.
  return {{"id", "resp_test"},
          {"object", "response"},
          {"created_at", 1741476777},
          {"status", "completed"},
          {"error", nullptr},
          {"incomplete_details", nullptr},
          {"model", model},
          {"output", json::array({{{"type", "message"},
                                   {"id", "msg_test"},
                                   {"status", "completed"},
                                   {"role", "assistant"},
                                   {"content", json::array({{{"type", "output_text"},
                                                             {"text", text},
                                                             {"annotations", json::array()},
                                                             {"logprobs", json::array()}}})}}})},
          {"usage",
           {{"input_tokens", 328},
            {"input_tokens_details", {{"cached_tokens", 0}, {"cache_write_tokens", 0}}},
            {"output_tokens", 52},
            {"output_tokens_details", {{"reasoning_tokens", 0}}},
            {"total_tokens", 380}}}};
}

json ollama_chat_answer(const std::string& text, const std::string& model) {
  // Durations are in nanoseconds: 20 tokens in an eval_duration of 1000000000 make 20 tokens per
  // second. The parts, 1.5 + 0.5 + 1 s, stay within the total of 3.5 s.
  return {{"model", model},
          {"created_at", "2025-10-17T23:14:07.414671Z"},
          {"message", {{"role", "assistant"}, {"content", text}}},
          {"done", true},
          {"done_reason", "stop"},
          {"total_duration", 3500000000LL},
          {"load_duration", 1500000000LL},
          {"prompt_eval_count", 100},
          {"prompt_eval_duration", 500000000LL},
          {"eval_count", 20},
          {"eval_duration", 1000000000LL}};
}

// ---- server ------------------------------------------------------------------------------------

ModelServer::ModelServer() {
  // The entries are deliberately unsorted by name, so keeping the server's order and sorting it
  // give different lists.
  models_ = json::array({{{"id", "model-b"}, {"object", "model"}, {"created", 1686935002}, {"owned_by", "test"}},
                         {{"id", "model-a"}, {"object", "model"}, {"created", 1686935002}, {"owned_by", "test"}}});
  tags_ = json::array({{{"name", "qwen2.5:7b"}, {"model", "qwen2.5:7b"}, {"size", 4683087332LL}}});
  ps_ = json::array();
  me_ = {{"balance", 42}, {"name", "Тест"}, {"api", "responses"}};

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so several servers can run at once; getsockname()
  // below finds out which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 128) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket listens and the defaults are filled in without a lock. A client
  // may connect as soon as the constructor returns, since the kernel queues connections until they
  // are accepted.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ModelServer::~ModelServer() {
  {
    std::lock_guard lk(mu_);
    // Set under the mutex so that a worker between testing stop_ and going to sleep cannot miss
    // the notification.
    stop_ = true;
  }
  stop_cv_.notify_all();
  // The accept loop has to end first: after this join nobody adds to workers_, so the swap below
  // takes every worker.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    workers.swap(workers_);
  }
  // Joined without holding mu_, because workers still finishing need that mutex themselves.
  for (auto& t : workers) t.join();
}

std::string ModelServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ModelServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop goes unnoticed, as stop_cv_ cannot wake a poll.
    // Timeouts and errors both lead back to the stop_ check.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(mu_);
    // The worker owns fd and closes it on every way out of serve(). Finished threads stay in the
    // vector until the destructor joins them.
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

bool ModelServer::sleep_unless_stopped(double seconds) {
  std::unique_lock lk(mu_);
  // True when the full time passed, false as soon as the server is stopping. The wait releases
  // mu_, so other workers and the setters carry on meanwhile.
  return !stop_cv_.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return stop_; });
}

void ModelServer::serve(int fd) {
  std::optional<Request> req = read_request(fd);
  if (!req) return;
  {
    std::lock_guard lk(mu_);
    // Recorded before answering, so a client that has its reply will find the request in
    // requests(). A connection without a complete request leaves no record.
    log_.push_back(*req);
  }
  // Called with mu_ free, because answer() locks it and std::mutex is not recursive.
  const Reply r = answer(*req);
  Headers extra;
  {
    std::lock_guard lk(mu_);
    const bool model_call = ends_with(req->path, "/chat/completions") || ends_with(req->path, "/responses") ||
                            req->path == "/api/chat";
    // The balance is read after the reply was chosen, so a handler that calls set_balance()
    // already affects its own answer. Queued and error replies on model paths carry the header
    // too.
    if (balance_ && model_call) extra.emplace_back("X-Orvik-Balance", std::to_string(*balance_));
  }
  switch (r.fault) {
    case Reply::Fault::None: {
      const std::string out = head_of(r, r.body.size(), extra) + r.body;
      send_all(fd, out.data(), out.size());
      break;
    }
    case Reply::Fault::Stall:
      // The result is not needed: whether the time ran out or the server stops, nothing is sent.
      sleep_unless_stopped(r.seconds);
      break;
    case Reply::Fault::Close:
      break;
    case Reply::Fault::ResetMidBody: {
      // Content-Length announces the full body while only the first half follows, so the client
      // can tell that the answer is incomplete.
      const std::string out = head_of(r, r.body.size(), extra) + r.body.substr(0, r.body.size() / 2);
      send_all(fd, out.data(), out.size());
      // Give the client time to read what was sent, then reset instead of closing cleanly.
      sleep_unless_stopped(0.05);
      // Lingering on with a time of 0 makes the later close() abort the connection, so it has to
      // be set before serve() returns.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      break;
    }
    case Reply::Fault::Huge: {
      // No Content-Length: the body ends when the connection closes, so only the client's own
      // cap can stop it early. Streamed from one small buffer.
      const std::string head = head_of(r, std::nullopt, extra);
      if (!send_all(fd, head.data(), head.size())) break;
      const std::string chunk(1 << 16, 'x');
      size_t left = r.bytes;
      while (left > 0) {
        {
          std::lock_guard lk(mu_);
          if (stop_) break;
        }
        // For 200000 bytes this sends three chunks of 65536 and a last one of 3392. A failed send,
        // as when the client hangs up at its cap, ends the stream early.
        const size_t n = std::min(left, chunk.size());
        if (!send_all(fd, chunk.data(), n)) break;
        left -= n;
      }
      break;
    }
    case Reply::Fault::Trickle: {
      const std::string head = head_of(r, r.body.size(), extra);
      if (!send_all(fd, head.data(), head.size())) break;
      // 100 bytes go out as eight pieces of 12 and one of 4. Bodies under 8 bytes would give a
      // piece of 0 and an endless loop, so the minimum is 1.
      const size_t piece = std::max<size_t>(1, r.body.size() / 8);
      for (size_t off = 0; off < r.body.size(); off += piece) {
        // The pause comes before each piece, the first included, so the client gets the head alone
        // at first.
        if (!sleep_unless_stopped(r.seconds)) break;
        if (!send_all(fd, r.body.data() + off, std::min(piece, r.body.size() - off))) break;
      }
      break;
    }
  }
  ::shutdown(fd, SHUT_WR);
}

Reply ModelServer::answer(const Request& req) {
  std::function<std::optional<Reply>(const Request&)> handler;
  {
    std::lock_guard lk(mu_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      // Oldest entry first, skipping those for other paths: with "/models" and then "" queued, a
      // chat request takes the second and leaves the first for a later model list.
      if (it->first.empty() || ends_with(req.path, it->first)) {
        // Moved out before erase(), which destroys the entry and invalidates the iterator.
        Reply r = std::move(it->second);
        queue_.erase(it);
        return r;
      }
    }
    // Copied so that it runs without the lock and may itself call push(), requests() or the
    // setters. Concurrent requests can therefore run it at the same time.
    handler = handler_;
  }
  if (handler)
    if (auto r = handler(req)) return *r;
  return builtin(req);
}

Reply ModelServer::builtin(const Request& req) {
  std::function<std::string(const Request&)> fn;
  std::string text, key;
  json models, tags, ps, me;
  bool ollama;
  {
    // One lock for the whole snapshot gives the request a consistent set of settings, even if the
    // test changes them while the answer is being built.
    std::lock_guard lk(mu_);
    fn = answer_fn_;
    text = answer_;
    key = valid_key_;
    models = models_;
    tags = tags_;
    ps = ps_;
    me = me_;
    ollama = ollama_;
  }
  const bool hosted = req.path.find("/api/solver/") != std::string::npos || ends_with(req.path, "/me");
  // Checked before any route, so a rejected call never reaches the answer function. The comparison
  // is exact, and with a key set a missing Authorization header fails as well.
  if (hosted && !key.empty() && req.header("Authorization") != "Bearer " + key)
    return Reply::json_reply(401, {{"error", {{"message", "Ключ не найден"}}}});
  // Evaluated only by the model routes, so listing models or reading the account does not call the
  // test's function.
  auto model_text = [&] { return fn ? fn(req) : text; };
  std::string model = "test-model";
  try {
    // The model name is echoed back when the body has one. A GET usually has an empty body, which
    // fails to parse; the catch then leaves the default name.
    const json b = req.json_body();
    if (b.is_object() && b.contains("model") && b["model"].is_string()) model = b["model"].get<std::string>();
  } catch (const std::exception&) {
  }

  if (req.method == "POST" && ends_with(req.path, "/chat/completions"))
    return Reply::json_reply(200, chat_completion_answer(model_text(), model));
  if (req.method == "POST" && ends_with(req.path, "/responses"))
    return Reply::json_reply(200, responses_answer(model_text(), model));
  if (req.method == "GET" && ends_with(req.path, "/models"))
    return Reply::json_reply(200, {{"object", "list"}, {"data", models}});
  if (req.method == "GET" && ends_with(req.path, "/me")) return Reply::json_reply(200, me);
  // Hosted paths are kept out, so an unknown one gets the JSON 404 at the end and not the plain
  // text given when Ollama is off.
  if (req.path.rfind("/api/", 0) == 0 && !hosted) {
    if (!ollama) return Reply::text(404, "404 page not found");
    if (req.method == "POST" && req.path == "/api/chat") return Reply::json_reply(200, ollama_chat_answer(model_text(), model));
    if (req.method == "GET" && req.path == "/api/tags") return Reply::json_reply(200, {{"models", tags}});
    if (req.method == "GET" && req.path == "/api/ps") return Reply::json_reply(200, {{"models", ps}});
    if (req.method == "GET" && req.path == "/api/version") return Reply::json_reply(200, {{"version", "0.12.6"}});
  }
  return Reply::error(404, "no route for " + req.method + " " + req.path);
}

void ModelServer::set_answer(std::string text) {
  std::lock_guard lk(mu_);
  answer_ = std::move(text);
  // builtin() prefers the function over the text, so a fixed answer would have no effect while one
  // is still set.
  answer_fn_ = nullptr;
}
// An empty function brings back the text last given to set_answer().
void ModelServer::set_answer_fn(std::function<std::string(const Request&)> fn) {
  std::lock_guard lk(mu_);
  answer_fn_ = std::move(fn);
}
// Each entry serves one request; pushing the same suffix twice answers two requests, in the order
// pushed.
void ModelServer::push(const std::string& path_suffix, Reply reply) {
  std::lock_guard lk(mu_);
  queue_.emplace_back(path_suffix, std::move(reply));
}
void ModelServer::set_handler(std::function<std::optional<Reply>(const Request&)> fn) {
  std::lock_guard lk(mu_);
  handler_ = std::move(fn);
}
void ModelServer::set_models(json data) {
  std::lock_guard lk(mu_);
  models_ = std::move(data);
}
void ModelServer::set_ollama(bool on) {
  std::lock_guard lk(mu_);
  ollama_ = on;
}
void ModelServer::set_tags(json models) {
  std::lock_guard lk(mu_);
  tags_ = std::move(models);
}
void ModelServer::set_ps(json models) {
  std::lock_guard lk(mu_);
  ps_ = std::move(models);
}
// std::nullopt removes the header from later answers, while 0 still sends it.
void ModelServer::set_balance(std::optional<long long> balance) {
  std::lock_guard lk(mu_);
  balance_ = balance;
}
void ModelServer::set_me(json account) {
  std::lock_guard lk(mu_);
  me_ = std::move(account);
}
void ModelServer::set_valid_key(std::string key) {
  std::lock_guard lk(mu_);
  valid_key_ = std::move(key);
}

std::vector<Request> ModelServer::requests() const {
  // Returns a copy, so the test can go through it while workers keep adding to the log.
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<Request> ModelServer::requests_to(const std::string& path_suffix) const {
  std::lock_guard lk(mu_);
  std::vector<Request> out;
  // Suffixes match as in push(): "/models" finds "/v1/models", and "" finds everything.
  for (const auto& r : log_)
    if (ends_with(r.path, path_suffix)) out.push_back(r);
  return out;
}

void ModelServer::clear_requests() {
  // Forgets only the record; queued replies and settings stay in force.
  std::lock_guard lk(mu_);
  log_.clear();
}

std::string refused_url() {
  // Bind a port and close it without listening: connecting to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The port has to be read before the socket is closed, while the descriptor still knows its
  // address.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace orvik::test
