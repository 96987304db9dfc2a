// A model server for tests and benchmarks that speaks one protocol — OpenAI chat completions,
// OpenAI Responses or Ollama's /api/chat — with the answer shapes of their published API documents.
//
//   orvik-fake-upstream --protocol chat|responses|ollama [--port 0] [--delay-ms N] [--model M] [--record FILE]
//
// Prints "PORT n" once listening. The expected bearer key comes from FAKE_UPSTREAM_KEY (none when
// unset). The answer text is JSON naming what arrived: {"echo": last text, "images": [payloads]}.
// Faults are asked for inside the prompt text:
//   FAULT:500  status 500          FAULT:hang  never answers        FAULT:close  drops the connection
//   FAULT:garbage  200, not JSON   FAULT:empty  a valid answer with no text
//   FAULT:noformat  400 naming "format" while a JSON-answer field is sent
//   FAULT:big  a valid answer whose text is 100,000 characters long
// --record appends one JSON line per request: {"path", "authorization", "body"}.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

// Filled in by main() before the event loop runs and only read afterwards. An empty record or key
// switches that feature off.
struct Options {
  std::string protocol = "chat";
  unsigned short port = 0;
  int delay_ms = 0;
  std::string model = "fake-model";
  std::string record;
  std::string key;
};
Options g_opt;
// Numbers the answers for their ids. It needs no lock, as a single thread runs all handlers.
long long g_counter = 0;

class Session;
// Connections told to hang are kept here so that nothing closes them.
std::vector<std::shared_ptr<Session>>& hung() {
  // Nothing takes entries out while the server runs, so a hung client waits until its own
  // time-out.
  static std::vector<std::shared_ptr<Session>> v;
  return v;
}

// A missing key, a value that is not a string and a parent that is not an object all give "", so
// callers can compare without checking the shape first. contains() must come before the lookup,
// because o is const and cannot gain the key.
std::string str_of(const json& o, const char* k) {
  return o.is_object() && o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : "";
}

// The texts and images of a request, as this protocol carries them.
void gather(const json& body, std::string& text, json& images) {
  // Each text replaces the one before while images add up. A system message "S" followed by a user
  // message with "A", an image and "B" gives the text "B" and one image. Null content changes
  // nothing, but a message without the content key is read as "" and clears the text.
  auto parts = [&](const json& content) {
    if (content.is_string()) {
      text = content.get<std::string>();
      return;
    }
    if (!content.is_array()) return;
    for (const auto& p : content) {
      const std::string t = str_of(p, "type");
      if (t == "text" || t == "input_text") text = str_of(p, "text");
      // Chat completions wrap the address in an object with a url member; the Responses part on
      // the next line carries it as a plain string.
      if (t == "image_url" && p.contains("image_url")) images.push_back(str_of(p["image_url"], "url"));
      if (t == "input_image") images.push_back(str_of(p, "image_url"));
    }
  };
  // handle() has already made sure that input, or a messages array, is present; the const lookups
  // here rely on that.
  if (g_opt.protocol == "responses") {
    const json& in = body["input"];
    if (in.is_string()) text = in.get<std::string>();
    if (in.is_array())
      for (const auto& m : in) parts(m.value("content", json("")));
  } else {
    for (const auto& m : body["messages"]) {
      parts(m.value("content", json("")));
      // Ollama puts images in a list beside the content rather than among its parts, so they are
      // copied separately and unchanged.
      if (g_opt.protocol == "ollama" && m.contains("images"))
        for (const auto& i : m["images"]) images.push_back(i);
    }
  }
}

json error_json(const std::string& message, const std::string& type, const std::string& code) {
  // Ollama's errors are a bare string, so type and code are dropped here.
  if (g_opt.protocol == "ollama") return json{{"error", message}};
  return json{{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}};
}

// Wraps text in the protocol's answer shape. With empty set, text is ignored and each protocol
// shows the lack in its own way: null content for chat, no output item and status "incomplete" for
// Responses, "" for Ollama. The token counts are constants, with 11 + 7 = 18 as the total.
json answer_json(const std::string& text, bool empty) {
  const long long n = ++g_counter;
  if (g_opt.protocol == "chat")
    return json{{"id", "chatcmpl-fake" + std::to_string(n)},
                {"object", "chat.completion"},
                {"created", 1765800000},
                {"model", g_opt.model},
                {"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", empty ? json(nullptr) : json(text)}, {"refusal", nullptr}}},
                                              {"logprobs", nullptr},
                                              {"finish_reason", "stop"}}})},
                {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 7}, {"total_tokens", 18}}}};
  if (g_opt.protocol == "responses") {
    json output = json::array();
    if (!empty)
      output.push_back(json{{"type", "message"},
                            {"id", "msg_fake" + std::to_string(n)},
                            {"status", "completed"},
                            {"role", "assistant"},
                            {"content", json::array({json{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}, {"logprobs", json::array()}}})}});
    return json{{"id", "resp_fake" + std::to_string(n)}, {"object", "response"}, {"created_at", 1765800000},
                {"status", empty ? "incomplete" : "completed"}, {"error", nullptr},
                {"incomplete_details", empty ? json{{"reason", "max_output_tokens"}} : json(nullptr)},
                {"instructions", nullptr}, {"model", g_opt.model}, {"output", output},
                {"parallel_tool_calls", true}, {"metadata", json::object()}, {"tool_choice", "auto"},
                {"tools", json::array()}, {"temperature", 1.0}, {"top_p", 1.0},
                {"usage", {{"input_tokens", 11}, {"input_tokens_details", {{"cached_tokens", 0}}}, {"output_tokens", 7},
                           {"output_tokens_details", {{"reasoning_tokens", 0}}}, {"total_tokens", 18}}}};
  }
  return json{{"model", g_opt.model}, {"created_at", "2026-12-15T10:00:00.000000Z"},
              {"message", {{"role", "assistant"}, {"content", empty ? "" : text}}},
              {"done", true}, {"done_reason", "stop"}, {"total_duration", 5000000}, {"load_duration", 1000000},
              {"prompt_eval_count", 11}, {"prompt_eval_duration", 2000000}, {"eval_count", 7}, {"eval_duration", 2000000}};
}

bool path_ok(const std::string& target) {
  auto ends = [&](const std::string& tail) {
    // The size test comes first because the subtraction would wrap for a shorter target. For
    // "/v1/responses" and the tail "/responses", 13 - 10 = 3 is where the comparison starts. Any
    // prefix is accepted, but a query string after the path makes the match fail.
    return target.size() >= tail.size() && target.compare(target.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (g_opt.protocol == "chat") return ends("/chat/completions");
  if (g_opt.protocol == "responses") return ends("/responses");
  return target == "/api/chat";
}

// One client connection, serving one request at a time: read(), handle(), then send(), which calls
// read() again if the connection is kept. Every pending operation holds a shared_ptr to the
// session, so when a step starts no further operation the session is destroyed and its socket
// closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket s) : stream_(std::move(s)), timer_(stream_.get_executor()) {}
  // Separate from the constructor because read() calls shared_from_this(), which works only once a
  // shared_ptr owns the session.
  void start() { read(); }

 private:
  void read() {
    // Cleared so that headers and body of the previous request on this connection do not mix with
    // the next one.
    req_ = {};
    http::async_read(stream_, buf_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->handle();
    });
  }

  void handle() {
    const std::string target(req_.target());
    const std::string auth(req_[http::field::authorization]);
    json body;
    try {
      body = json::parse(req_.body());
    } catch (const std::exception&) {
      // This comes before the recording and the path check, so a GET without a body gets 400
      // rather than 404 and leaves no record.
      return reply(http::status::bad_request, error_json("We could not parse the JSON body of your request.", "invalid_request_error", "invalid_json"));
    }
    if (!g_opt.record.empty()) {
      // Written ahead of the checks below, so refused requests are recorded too. The temporary
      // stream closes at the end of the statement, so the line is in the file before the client
      // gets its answer.
      std::ofstream(g_opt.record, std::ios::app) << json{{"path", target}, {"authorization", auth}, {"body", body}}.dump() << "\n";
    }
    if (req_.method() != http::verb::post || !path_ok(target))
      return reply(http::status::not_found, error_json("Not found", "invalid_request_error", "not_found"));
    if (!g_opt.key.empty() && auth != "Bearer " + g_opt.key)
      return reply(http::status::unauthorized, error_json("Incorrect API key provided.", "invalid_request_error", "invalid_api_key"));
    // With a non-empty model name this also turns away bodies that are not objects, on which
    // value() below would throw.
    if (str_of(body, "model") != g_opt.model)
      return reply(http::status::not_found, error_json("The model does not exist.", "invalid_request_error", "model_not_found"));
    // A missing stream field counts as true, Ollama's own default, so the client has to send false
    // explicitly.
    if (g_opt.protocol == "ollama" && body.value("stream", json(true)) != json(false))
      return reply(http::status::bad_request, error_json("this fake answers only stream=false", "", ""));
    if ((g_opt.protocol == "responses" && !body.contains("input")) || (g_opt.protocol != "responses" && !body["messages"].is_array()))
      return reply(http::status::bad_request, error_json("Missing required parameter.", "invalid_request_error", "missing_required_parameter"));
    std::string text;
    json images = json::array();
    gather(body, text, images);
    if (text.find("FAULT:hang") != std::string::npos) {
      // Without this reference the session would be destroyed on return, as no operation is
      // pending, and the client would see a close instead of silence.
      hung().push_back(shared_from_this());  // the connection stays open, unanswered
      return;
    }
    if (text.find("FAULT:close") != std::string::npos) {
      beast::error_code ec;
      stream_.socket().close(ec);
      return;
    }
    // The markers are tested in order and the first match wins. Answers sent through later() get
    // the configured delay, while refusals through reply() go out at once.
    if (text.find("FAULT:500") != std::string::npos)
      return later(http::status::internal_server_error, error_json("The server had an error while processing your request.", "server_error", "server_error").dump());
    if (text.find("FAULT:garbage") != std::string::npos) return later(http::status::ok, "<html>not json</html>");
    // Applies only while one of the three fields is present; a retry without it falls through to
    // the normal echo, which lets a test follow the client's fallback.
    if (text.find("FAULT:noformat") != std::string::npos &&
        (body.contains("response_format") || body.contains("text") || body.contains("format")))
      return reply(http::status::bad_request, error_json("Invalid parameter: 'response_format' of type 'json_object' is not supported with this model.", "invalid_request_error", "unsupported_format"));
    if (text.find("FAULT:big") != std::string::npos) return later(http::status::ok, answer_json(std::string(100000, 'x'), false).dump());
    const bool empty = text.find("FAULT:empty") != std::string::npos;
    // The echo is JSON inside a JSON string: for the prompt "hi" the answer text is
    // {"echo":"hi","images":[]}, which the test parses a second time.
    later(http::status::ok, answer_json(json{{"echo", text}, {"images", images}}.dump(), empty).dump());
  }

  void later(http::status st, std::string body) {
    if (g_opt.delay_ms <= 0) return send(st, std::move(body));
    timer_.expires_after(std::chrono::milliseconds(g_opt.delay_ms));
    // The callback owns the body and keeps the session alive through the delay. One timer is
    // enough, because the next request is not read until this answer is written.
    timer_.async_wait([self = shared_from_this(), st, body = std::move(body)](beast::error_code) mutable {
      self->send(st, std::move(body));
    });
  }

  void reply(http::status st, const json& j) { send(st, j.dump()); }

  void send(http::status st, std::string body) {
    // Shared because async_write() uses the message until it completes; the callback's copy keeps
    // it alive that long.
    auto res = std::make_shared<http::response<http::string_body>>(st, req_.version());
    res->set(http::field::content_type, "application/json");
    res->keep_alive(req_.keep_alive());
    res->body() = std::move(body);
    // Has to follow the body assignment, since it derives Content-Length from the body.
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (!ec && res->keep_alive()) self->read();
    });
  }

  // Declared before timer_, whose initialiser takes its executor from this stream.
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  // Kept across requests, as a read may take in bytes that belong to the next one.
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
};

// Re-arms itself after every connection, failed ones included, so one bad accept does not stop the
// server. The acceptor is held by reference and must outlive the loop; main() owns it.
void accept(tcp::acceptor& a) {
  a.async_accept([&a](beast::error_code ec, tcp::socket s) {
    if (!ec) std::make_shared<Session>(std::move(s))->start();
    accept(a);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Options are read in name and value pairs; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--protocol") g_opt.protocol = v;
    else if (k == "--port") g_opt.port = static_cast<unsigned short>(std::stoi(v));
    else if (k == "--delay-ms") g_opt.delay_ms = std::stoi(v);
    else if (k == "--model") g_opt.model = v;
    else if (k == "--record") g_opt.record = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  if (const char* k = std::getenv("FAKE_UPSTREAM_KEY")) g_opt.key = k;
  asio::io_context ioc(1);
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), g_opt.port));
  a.listen(asio::socket_base::max_listen_connections);
  // Printed after listen(), so a parent that reads the line can connect straight away. std::endl
  // flushes, without which the line could sit in the buffer when stdout is a pipe.
  std::cout << "PORT " << a.local_endpoint().port() << std::endl;
  accept(a);
  asio::signal_set sig(ioc, SIGTERM, SIGINT);
  // Stopping the context makes run() return, so the process exits with 0 even while sessions are
  // hanging.
  sig.async_wait([&](beast::error_code, int) { ioc.stop(); });
  ioc.run();
  return 0;
}
