#include "upstream.h"

#include <curl/curl.h>

#include <chrono>
#include <unordered_map>

namespace orvik::svc {

struct Upstream::Transfer {
  UpstreamRequest req;
  std::function<void(UpstreamResult)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  UpstreamResult result;
  bool too_large = false;
  std::chrono::steady_clock::time_point started;

  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

namespace {

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Upstream::Transfer*>(user);
  const size_t len = size * n;
  if (t->result.body.size() + len > t->req.max_body) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  t->result.body.append(data, len);
  return len;
}

std::once_flag g_curl_init;

}  // namespace

Upstream::Upstream() {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  // Keep connections to the model server for reuse even with thousands of calls in flight.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 8192L);
  thread_ = std::thread([this] { run(); });
}

Upstream::~Upstream() {
  shutdown();
  curl_multi_cleanup(multi_);
}

void Upstream::shutdown() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
}

void Upstream::start(UpstreamRequest req, std::function<void(UpstreamResult)> done) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(req);
  t->done = std::move(done);
  {
    std::lock_guard lock(mu_);
    pending_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
}

void Upstream::run() {
  CURLM* multi = multi_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  auto finish = [&](Transfer& t, CURLcode rc) {
    t.result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t.started).count();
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
  while (true) {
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
      return;
    }
    for (auto& t : fresh) {
      CURL* e = curl_easy_init();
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
      t->started = std::chrono::steady_clock::now();
      curl_multi_add_handle(multi, e);
      active.emplace(e, std::move(t));
    }
    int running = 0;
    curl_multi_perform(multi, &running);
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
    }
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace orvik::svc
