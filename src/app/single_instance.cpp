#include "app/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/log.h"

namespace orvik {
namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const InstanceMessage* find_message(const std::string& bytes) {
  size_t b = 0, e = bytes.size();
  while (b < e && is_space(bytes[b])) ++b;
  while (e > b && is_space(bytes[e - 1])) --e;
  const std::string word = bytes.substr(b, e - b);
  for (const auto& m : INSTANCE_MESSAGES)
    if (word == m.word) return &m;
  return nullptr;
}
}  // namespace

std::optional<std::string> message_event(const std::string& bytes) {
  if (const InstanceMessage* m = find_message(bytes)) return std::string(m->event);
  return std::nullopt;
}

bool is_wake_message(const std::string& bytes) { return message_event(bytes) == std::string("show_status"); }

std::optional<int> single_instance(int port) {
  // The bind itself is the lock. SO_REUSEADDR on Linux never lets a socket bind a port on which
  // another one listens (or that a socket without the option holds); it only lets this copy past
  // the TIME_WAIT remains of the wake-up connections an ended copy closed, which would otherwise
  // make every start for a minute after it look like a second copy that wakes nobody.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

void poke_running_copy(int port) { send_to_running_copy("show", port); }

SendResult send_to_running_copy(const std::string& word, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SendResult::Failed;
  const sockaddr_in a = loopback(port);
  int err = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  if (err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    socklen_t len = sizeof err;
    if (::poll(&p, 1, 1500) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = ETIMEDOUT;
  }
  if (err != 0) {
    ::close(fd);
    return err == ECONNREFUSED ? SendResult::NotRunning : SendResult::Failed;
  }
  const std::string msg = word + "\n";
  size_t sent = 0;
  while (sent < msg.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 1500) != 1) break;
    const ssize_t n = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
  return sent == msg.size() ? SendResult::Delivered : SendResult::Failed;
}

void listen_pokes(int lock_fd, UiQueuePtr queue) {
  std::thread([lock_fd, queue] {
    for (;;) {
      const int c = ::accept4(lock_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
            errno == ENOBUFS || errno == ENOMEM) {
          if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;  // the listening socket itself is broken
      }
      timeval tv{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[16];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      const InstanceMessage* m = n > 0 ? find_message(std::string(buf, static_cast<size_t>(n))) : nullptr;
      if (m) {
        // A command comes from a desktop shortcut: the log shows that it arrived.
        if (std::string(m->word) != "show") log(std::string("команда orvik-solver --") + m->word);
        queue->post(m->event);
      }
      ::close(c);
    }
  }).detach();
}

}  // namespace orvik
