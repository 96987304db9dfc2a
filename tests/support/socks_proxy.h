#pragma once
// A SOCKS5 proxy for tests on 127.0.0.1 (ephemeral port, no authentication, CONNECT only).
// Every host name it is asked for resolves to 127.0.0.1, so a test can use a made-up name that
// only the proxy "knows" (socks5h: the client leaves name resolution to the proxy) and thereby
// prove that the request really went through the proxy. Records each target it was asked for.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::test {

class Socks5Proxy {
 public:
  Socks5Proxy();
  ~Socks5Proxy();
  Socks5Proxy(const Socks5Proxy&) = delete;
  Socks5Proxy& operator=(const Socks5Proxy&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "socks5h://127.0.0.1:PORT"
  std::vector<std::string> targets() const;  // "host:port" as asked, in order

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  bool stop_ = false;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::vector<std::string> targets_;
};

}  // namespace orvik::test
