#include "support/socks_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/model_server.h"

namespace orvik::test {

namespace {

// A stream socket may hand over fewer bytes than asked, so this loops until len bytes are in. An
// interrupted call is retried; a closed connection or another error gives false.
bool recv_exact(int fd, unsigned char* buf, size_t len) {
  while (len > 0) {
    const ssize_t n = ::recv(fd, buf, len, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Socks5Proxy::Socks5Proxy() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 32) != 0)
    throw std::runtime_error("bind/listen failed");
  // The address was bound with port 0, so the kernel chose the port; getsockname reads it back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no worker can be added afterwards. The workers are then joined
// without holding the mutex, because a relaying worker takes it to read stop_ and would deadlock
// otherwise.
Socks5Proxy::~Socks5Proxy() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string Socks5Proxy::url() const { return "socks5h://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> Socks5Proxy::targets() const {
  std::lock_guard lk(mu_);
  return targets_;
}

void Socks5Proxy::accept_loop() {
  while (true) {
    {
      std::lock_guard lk(mu_);
      if (stop_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop come back to check stop_ even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lk(mu_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void Socks5Proxy::serve(int fd) {
  unsigned char hello[2];
  if (!recv_exact(fd, hello, 2) || hello[0] != 5) return;
  // The second greeting byte counts the offered methods. They are read to keep the stream in step,
  // and the answer is then 0, no authentication.
  std::vector<unsigned char> methods(hello[1]);
  if (!methods.empty() && !recv_exact(fd, methods.data(), methods.size())) return;
  const unsigned char choice[2] = {5, 0};
  if (!send_all(fd, reinterpret_cast<const char*>(choice), 2)) return;

  unsigned char req[4];
  if (!recv_exact(fd, req, 4) || req[0] != 5 || req[1] != 1) return;
  std::string host;
  if (req[3] == 1) {
    unsigned char ip[4];
    if (!recv_exact(fd, ip, 4)) return;
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, ip, buf, sizeof buf);
    host = buf;
  } else if (req[3] == 3) {
    unsigned char n;
    if (!recv_exact(fd, &n, 1)) return;
    host.resize(n);
    if (!recv_exact(fd, reinterpret_cast<unsigned char*>(host.data()), n)) return;
  } else {
    return;
  }
  unsigned char pb[2];
  if (!recv_exact(fd, pb, 2)) return;
  // The port arrives high byte first: 0x1F, 0x90 gives 31 * 256 + 144 = 8080.
  const int port = (pb[0] << 8) | pb[1];
  {
    std::lock_guard lk(mu_);
    targets_.push_back(host + ":" + std::to_string(port));
  }

  const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The requested host is only recorded; the connection itself goes to loopback.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const unsigned char answer[10] = {5, static_cast<unsigned char>(ok ? 0 : 5), 0, 1, 127, 0, 0, 1, pb[0], pb[1]};
  if (!send_all(fd, reinterpret_cast<const char*>(answer), sizeof answer) || !ok) {
    ::close(up);
    return;
  }
  // Relay both ways until one side closes.
  pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
  char buf[65536];
  while (true) {
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
    }
    if (::poll(fds, 2, 50) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // Index 1 - i is the opposite side. End of stream or a failed send in either direction ends
      // the whole relay.
      if (n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<size_t>(n))) done = true;
    }
    if (done) break;
  }
  ::close(up);
}

}  // namespace orvik::test
