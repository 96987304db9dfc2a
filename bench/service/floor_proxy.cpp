// The least a proxy can do, as a yardstick for the service's benchmarks: every connection it takes
// gets one connection to the model server, and bytes are copied both ways as they come. No HTTP,
// no keys, no store. Whatever latency a burst has through it is what this machine's kernel, the
// load client and the fake model leave for any proxy at all.
//
//   orvik-floor-proxy --upstream 127.0.0.1:PORT [--threads N]     prints "PORT n" once listening
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class Pipe : public std::enable_shared_from_this<Pipe> {
 public:
  explicit Pipe(tcp::socket client) : client_(std::move(client)), model_(client_.get_executor()) {}

  void start(const tcp::endpoint& upstream) {
    model_.async_connect(upstream, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->pump(self->client_, self->model_, self->up_);
      self->pump(self->model_, self->client_, self->down_);
    });
  }

 private:
  using Buffer = std::array<char, 8192>;

  void pump(tcp::socket& from, tcp::socket& to, Buffer& buf) {
    from.async_read_some(asio::buffer(buf), [self = shared_from_this(), &from, &to, &buf](boost::system::error_code ec, size_t n) {
      if (ec) {
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(to, asio::buffer(buf.data(), n), [self, &from, &to, &buf](boost::system::error_code e, size_t) {
        if (!e) self->pump(from, to, buf);
      });
    });
  }

  tcp::socket client_, model_;
  Buffer up_{}, down_{};
};

}  // namespace

int main(int argc, char** argv) {
  std::string upstream;
  int threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--upstream") upstream = v;
    else if (k == "--threads") threads = std::max(1, std::stoi(v));
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  const auto colon = upstream.rfind(':');
  if (colon == std::string::npos) {
    std::cerr << "need --upstream HOST:PORT\n";
    return 2;
  }
  asio::io_context ioc(threads);
  const tcp::endpoint up(asio::ip::make_address(upstream.substr(0, colon)),
                         static_cast<unsigned short>(std::stoi(upstream.substr(colon + 1))));
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(asio::socket_base::max_listen_connections);
  std::cout << "PORT " << acceptor.local_endpoint().port() << std::endl;
  std::function<void()> accept = [&] {
    acceptor.async_accept(asio::make_strand(ioc), [&](boost::system::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Pipe>(std::move(s))->start(up);
      accept();
    });
  };
  accept();
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}
