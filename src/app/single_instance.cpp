#include "app/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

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
}  // namespace

bool is_wake_message(const std::string& bytes) {
  size_t b = 0, e = bytes.size();
  while (b < e && is_space(bytes[b])) ++b;
  while (e > b && is_space(bytes[e - 1])) --e;
  return bytes.compare(b, e - b, "show") == 0 && e - b == 4;
}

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

void poke_running_copy(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  const sockaddr_in a = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::poll(&p, 1, 1500) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  if (ok) {
    static const char msg[] = "show\n";
    size_t sent = 0;
    while (sent < 5) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1500) != 1) break;
      const ssize_t n = ::send(fd, msg + sent, 5 - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  ::close(fd);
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
      if (n > 0 && is_wake_message(std::string(buf, static_cast<size_t>(n)))) queue->post("show_status");
      ::close(c);
    }
  }).detach();
}

}  // namespace orvik
