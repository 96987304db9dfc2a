/*
 * Plays the server side of a bot conversation in-process: a test queues updates with push() and
 * reads what the bot sent through sent() or wait_sent(). An acceptor thread gives each connection
 * its own worker, which reads one request, answers it and closes the socket. The test thread and
 * the workers share the update and message lists under mu_, and a single condition variable
 * announces changes to either list. Destruction has to unblock the acceptor and the workers before
 * it joins them, so the order of its steps matters.
 */
#pragma once
// A fake Telegram Bot API on 127.0.0.1 for the bot's tests: answers POST /bot<TOKEN>/getUpdates
// (long polling over the queued updates, `offset` confirming earlier ones) and /bot<TOKEN>/sendMessage
// (recorded) with JSON bodies, as the Bot API does; any other token gets 401 "Unauthorized".
// Plain sockets, one thread per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace svctest {

class FakeBotApi {
 public:
  using json = nlohmann::json;

  explicit FakeBotApi(std::string token) : token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0 here, so bind() takes any free one and getsockname() below reads back
    // which; parallel test runs do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("fake Bot API: bind");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeBotApi() {
    // Set before the wake-ups, because a getUpdates wait tests stop_ in its predicate and
    // accept_loop() tests it when accept() fails.
    stop_ = true;
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Once the acceptor has ended, nothing adds to workers_ or conns_, so the lists taken below
    // are complete.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      // Makes a worker blocked in recv() return, so that its join can finish.
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
      // Moved out so that the joins run without mu_: every worker takes mu_ at its end, and
      // joining under the lock would deadlock.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues an update (its update_id is assigned here) for the next getUpdates.
  void push(json update) {
    std::lock_guard lock(mu_);
    // Ids run 1, 2, 3 and so on, replacing any update_id the caller put in.
    update["update_id"] = ++last_id_;
    updates_.push_back(std::move(update));
    // Wakes all waiters, since getUpdates workers and wait_sent() share cv_ and waking just one
    // could pick the wrong kind.
    cv_.notify_all();
  }

  // A private message from a user, as Telegram delivers it.
  static json private_text(long long user, const std::string& first_name, const std::string& text, long long message_id) {
    // In a private chat the chat id equals the user's id, hence the same value twice.
    return {{"message",
             {{"message_id", message_id},
              {"date", 1765800000},
              {"from", {{"id", user}, {"is_bot", false}, {"first_name", first_name}, {"language_code", "ru"}}},
              {"chat", {{"id", user}, {"type", "private"}, {"first_name", first_name}}},
              {"text", text}}}};
  }

  // A message in a group, optionally a reply to another member's message.
  static json group_text(long long chat, long long user, const std::string& first_name, const std::string& text,
                         long long message_id, long long reply_user = 0, long long reply_message = 0) {
    json m = {{"message_id", message_id},
              {"date", 1765800000},
              {"from", {{"id", user}, {"is_bot", false}, {"first_name", first_name}}},
              {"chat", {{"id", chat}, {"type", "supergroup"}, {"title", "Курс"}}},
              {"text", text}};
    // The message id alone decides whether this is a reply; reply_user without reply_message has
    // no effect.
    if (reply_message)
      m["reply_to_message"] = {{"message_id", reply_message},
                               {"date", 1765799000},
                               {"from", {{"id", reply_user}, {"is_bot", false}, {"first_name", "Автор"}}},
                               {"chat", m["chat"]},
                               {"text", "ответ на вопрос"}};
    return {{"message", m}};
  }

  // Every sendMessage so far (its JSON parameters), in order.
  std::vector<json> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

  // Waits (up to 30 s) until at least n messages were sent; returns them all.
  std::vector<json> wait_sent(size_t n) {
    std::unique_lock lock(mu_);
    // The count is of all messages since construction, not since the last call, so a test waiting
    // for a second answer passes 2.
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return sent_.size() >= n; }))
      throw std::runtime_error("fake Bot API: expected " + std::to_string(n) + " messages, got " +
                               std::to_string(sent_.size()));
    return sent_;
  }

  // Requests that came with another token.
  int unauthorized() const { return unauthorized_; }
  // Counted when a poll arrives, before its wait, so a poll still being held open is already
  // included.
  int polls() const { return polls_; }

 private:
  void accept_loop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      // Held over both additions, so the destructor and finishing workers see the lists in step.
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Returns false if the peer closes or recv() fails before the request is complete; serve() then
  // closes without answering.
  static bool read_request(int c, std::string& path, std::string& body) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    // For "POST /botT/getUpdates HTTP/1.1" the spaces are at 4 and 21, so the path is the 16
    // characters from 5.
    const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The name is looked up in the lower-cased copy, whose positions match head; 15 is the length
    // of "content-length:". Without the header the length stays 0 and no more body is awaited.
    if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(head.substr(p + 15));
    body = data.substr(head_end + 4);
    while (body.size() < length) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  static void respond(int c, int status, const json& body) {
    const std::string b = body.dump();
    const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                             "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(b.size()) + "\r\n\r\n";
    const std::string all = head + b;
    size_t off = 0;
    // send() may take only part of the data, so the rest is sent from off. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    while (off < all.size()) {
      const ssize_t n = ::send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }

  void serve(int c) {
    std::string path, body;
    if (read_request(c, path, body)) {
      const std::string prefix = "/bot" + token_ + "/";
      // Stays an empty object when the body is missing or unparsable, so the value() calls below
      // fall back to their defaults.
      json params = json::object();
      try {
        if (!body.empty()) params = json::parse(body);
      } catch (const std::exception&) {
      }
      if (path.rfind(prefix, 0) != 0) {
        ++unauthorized_;
        respond(c, 401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
      } else if (path.substr(prefix.size()) == "getUpdates") {
        ++polls_;
        const long long offset = params.value("offset", 0LL);
        // Capped at one second whatever the bot asks for, which also bounds how long a poll can
        // hold up the destructor.
        const int timeout = std::min(params.value("timeout", 0), 1);
        std::unique_lock lock(mu_);
        auto pending = [&] {
          json out = json::array();
          // Confirmed updates are skipped, not erased: with ids 1 to 3 queued, offset 3 yields
          // only the last, and a later offset 0 would yield all three again.
          for (const json& u : updates_)
            if (u["update_id"].get<long long>() >= offset) out.push_back(u);
          return out;
        };
        cv_.wait_for(lock, std::chrono::seconds(timeout), [&] { return stop_ || !pending().empty(); });
        const json out = pending();
        // Released before sending, so a slow reader does not block push() or the other workers.
        lock.unlock();
        respond(c, 200, {{"ok", true}, {"result", out}});
      } else if (path.substr(prefix.size()) == "sendMessage") {
        json result;
        {
          std::lock_guard lock(mu_);
          // Recorded before the parameters are checked, so a message answered with 400 also shows
          // up in sent(). The first message gets id 1001.
          sent_.push_back(params);
          result = {{"message_id", 1000 + static_cast<long long>(sent_.size())},
                    {"date", 1765800000},
                    {"chat", {{"id", params.value("chat_id", json())}}},
                    {"text", params.value("text", "")}};
          cv_.notify_all();
        }
        if (!params.contains("chat_id") || !params.contains("text"))
          respond(c, 400, {{"ok", false}, {"error_code", 400}, {"description", "Bad Request: message text is empty"}});
        else
          respond(c, 200, {{"ok", true}, {"result", result}});
      } else {
        respond(c, 404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
      }
    }
    // Closing and forgetting the descriptor under one lock keeps the destructor from shutting down
    // a number the system has since reused.
    std::lock_guard lock(mu_);
    ::close(c);
    std::erase(conns_, c);
  }

  std::string token_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Guards workers_, conns_, updates_, sent_ and last_id_; the atomics are changed without it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  std::vector<json> updates_;
  std::vector<json> sent_;
  long long last_id_ = 0;
  std::atomic<int> unauthorized_{0};
  std::atomic<int> polls_{0};
};

}  // namespace svctest
