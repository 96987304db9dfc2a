// The HTTPS side of the upstream client: libcurl's multi interface on a thread of its own.
#include "upstream.h"

#include <curl/curl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <unordered_map>

namespace orvik::svc {

using Clock = std::chrono::steady_clock;

struct CurlUpstream::Transfer {
  UpstreamRequest req;
  std::function<void(UpstreamResult)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  UpstreamResult result;
  bool too_large = false;
  Clock::time_point started;

  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

namespace {

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<CurlUpstream::Transfer*>(user);
  const size_t len = size * n;
  if (t->result.body.size() + len > t->req.max_body) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  t->result.body.append(data, len);
  return len;
}

std::once_flag g_curl_init;

// The loop's view of libcurl: which sockets it wants watched for what, and when it next wants a
// call for its own time-outs. libcurl tells both through the two callbacks below, so every wake-up
// touches only the sockets that are ready rather than every transfer in flight.
struct Loop {
  int epoll = -1;
  std::optional<Clock::time_point> deadline;  // libcurl's next time-out, if it asked for one
};

int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
  auto* loop = static_cast<Loop*>(user);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(loop->epoll, EPOLL_CTL_DEL, s, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.events = (what == CURL_POLL_IN || what == CURL_POLL_INOUT ? EPOLLIN : 0u) |
              (what == CURL_POLL_OUT || what == CURL_POLL_INOUT ? EPOLLOUT : 0u);
  ev.data.fd = s;
  if (::epoll_ctl(loop->epoll, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT)
    ::epoll_ctl(loop->epoll, EPOLL_CTL_ADD, s, &ev);
  return 0;
}

int on_timer(CURLM*, long timeout_ms, void* user) {
  auto* loop = static_cast<Loop*>(user);
  if (timeout_ms < 0)
    loop->deadline.reset();
  else
    loop->deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

}  // namespace

CurlUpstream::CurlUpstream() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  // Keep connections to the model server for reuse even with thousands of calls in flight.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 8192L);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0) throw std::system_error(errno, std::generic_category(), "epoll");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  thread_ = std::thread([this] { run(); });
}

CurlUpstream::~CurlUpstream() {
  shutdown();
  curl_multi_cleanup(multi_);
  ::close(wake_);
  ::close(epoll_);
}

void CurlUpstream::wake() {
  const uint64_t one = 1;
  const ssize_t r = ::write(wake_, &one, sizeof one);
  (void)r;  // a full counter means the loop is awake anyway
}

void CurlUpstream::shutdown() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

void CurlUpstream::start(UpstreamRequest req, std::function<void(UpstreamResult)> done) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(req);
  t->done = std::move(done);
  bool first;
  {
    std::lock_guard lock(mu_);
    first = pending_.empty();
    pending_.push_back(std::move(t));
  }
  if (first) wake();  // otherwise the loop has been woken for the earlier ones and takes this too
}

void CurlUpstream::run() {
  CURLM* multi = multi_;
  Loop loop;
  loop.epoll = epoll_;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &loop);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &loop);

  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  // Finished handles are kept and reset for the next call: a fresh one costs several allocations
  // (buffers, option block) per request.
  std::vector<CURL*> spare;
  auto finish = [&](Transfer& t, CURLcode rc) {
    t.result.seconds = std::chrono::duration<double>(Clock::now() - t.started).count();
    if (rc == CURLE_OK) {
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.result.status);
    } else if (t.too_large) {
      t.result.failure = UpstreamFailure::TooLarge;
      t.result.error = "ответ больше " + std::to_string(t.req.max_body) + " байт";
    } else {
      t.result.failure = rc == CURLE_OPERATION_TIMEDOUT ? UpstreamFailure::Timeout : UpstreamFailure::Connection;
      t.result.error = curl_easy_strerror(rc);
    }
    if (t.result.failure != UpstreamFailure::None) t.result.body.clear();
    t.done(std::move(t.result));
  };
  auto collect = [&] {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      const CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi, e);
      auto it = active.find(e);
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      finish(*t, rc);
      if (spare.size() < 256) {
        spare.push_back(t->easy);
        t->easy = nullptr;
      }
    }
  };
  auto add = [&](std::unique_ptr<Transfer> t) {
    CURL* e;
    if (spare.empty()) {
      e = curl_easy_init();
    } else {
      e = spare.back();
      spare.pop_back();
      curl_easy_reset(e);
    }
    t->easy = e;
    for (const auto& h : t->req.headers) t->headers = curl_slist_append(t->headers, h.c_str());
    // No "Expect: 100-continue" round trip for large bodies (images).
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_URL, t->req.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // the environment's proxy variables are not ours
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->req.connect_timeout * 1000));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->req.timeout * 1000));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    t->started = Clock::now();
    active.emplace(e, std::move(t));
    // The timer callback asks for an immediate time-out call, which starts the transfer.
    curl_multi_add_handle(multi, e);
  };

  epoll_event events[256];
  int running = 0;
  while (true) {
    int wait_ms = -1;
    if (loop.deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*loop.deadline - Clock::now()).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
    }
    const int n = ::epoll_wait(epoll_, events, 256, wait_ms);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_) {
        uint64_t count;
        while (::read(wake_, &count, sizeof count) > 0) {
        }
        std::deque<std::unique_ptr<Transfer>> fresh;
        bool stopping;
        {
          std::lock_guard lock(mu_);
          fresh.swap(pending_);
          stopping = stop_;
        }
        if (stopping) {
          for (auto& t : fresh) finish(*t, CURLE_ABORTED_BY_CALLBACK);
          for (auto& [easy, t] : active) {
            curl_multi_remove_handle(multi, easy);
            finish(*t, CURLE_ABORTED_BY_CALLBACK);
          }
          for (CURL* e : spare) curl_easy_cleanup(e);
          return;
        }
        for (auto& t : fresh) add(std::move(t));
        continue;
      }
      const uint32_t e = events[i].events;
      const int mask = ((e & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((e & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                       ((e & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi, fd, mask, &running);
    }
    if (loop.deadline && Clock::now() >= *loop.deadline) {
      loop.deadline.reset();
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collect();
  }
}

}  // namespace orvik::svc
