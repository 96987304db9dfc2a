// Pure parts of the service: keys, the attempt limit, and the conversion between the program's
// protocol and the model server's, checked with the program's own answer reader.
#include <gtest/gtest.h>

#include <set>

#include "convert.h"
#include "keys.h"
#include "limiter.h"
#include "model/protocol.h"

using namespace orvik::svc;

// Calls the key, limiter and conversion functions directly, with no process or network, so the
// cases are quick and need no set-up. Keys are generated, normalised, checked, compared and
// hashed; the limiter is fed explicit times. The conversion tests follow a call both ways:
// read_client_call() turns the program's request into a ClientCall, plan_upstream() makes the
// upstream URL and body from it, read_upstream_answer() reduces the reply to text and token
// counts, and client_answer() wraps that for the program.
TEST(Keys, FreshKeysUseTheAlphabetAndDoNotRepeat) {
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 5000; ++i) {
    const std::string k = make_key();
    ASSERT_TRUE(well_formed_key(k)) << k;
    seen.insert(k);
    letters.insert(k.begin(), k.end());
  }
  // 5000 keys form about 12.5 million pairs, so roughly 0.01 collisions are expected among 2^30
  // values. Allowing up to nine repeats keeps the test from failing by chance.
  EXPECT_GT(seen.size(), 4990u);                 // 2^30 keys: collisions are rare
  // 5000 keys of 6 characters are 30000 draws, over 900 for each of the 32 symbols, so a missing
  // one points to a faulty generator and not to bad luck.
  EXPECT_EQ(letters.size(), kKeyAlphabet.size());  // every letter of the alphabet shows up
}

// Normalising trims the surrounding whitespace and raises the case but repairs nothing else:
// characters outside the alphabet and wrong lengths stay in the result, and well_formed_key() then
// refuses them.
TEST(Keys, NormalisingAndChecking) {
  struct Case {
    std::string raw, normal;
    bool ok;
  } cases[] = {{"  abc234 \n", "ABC234", true}, {"ABC23", "ABC23", false}, {"ABC2340", "ABC2340", false},
               {"ABCD10", "ABCD10", false},  // 1 and 0 are not in the alphabet
               {"abcdeI", "ABCDEI", false},  {"", "", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_key(c.raw), c.normal) << c.raw;
    EXPECT_EQ(well_formed_key(normalize_key(c.raw)), c.ok) << c.raw;
  }
}

// Checks the results of the comparison only, not its timing. Inputs of different length must
// compare as unequal, even when one is the beginning of the other.
TEST(Keys, ConstantTimeComparisonAndHashes) {
  EXPECT_TRUE(equal_constant_time("ABC234", "ABC234"));
  EXPECT_FALSE(equal_constant_time("ABC234", "ABC235"));
  EXPECT_FALSE(equal_constant_time("ABC234", "ABC23"));
  EXPECT_FALSE(equal_constant_time("", "A"));
  // FIPS 180-2 example vectors.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(key_tag("ABC234").size(), 8u);
  EXPECT_EQ(key_tag("ABC234").find("ABC234"), std::string::npos);
  EXPECT_NE(key_tag("ABC234"), key_tag("ABC235"));
}

TEST(Limiter, BlocksAfterTheLimitUntilTheWindowPasses) {
  AttemptLimiter lim(3, 600);
  // The limiter takes the time as an argument, so one fixed t0 plus offsets covers the ten-minute
  // window without sleeping.
  const auto t0 = AttemptLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) {
    // Asked before each failure is recorded, so two earlier failures must not block yet; the third
    // one does.
    EXPECT_FALSE(lim.blocked("10.0.0.1", t0));
    lim.failed("10.0.0.1", t0);
  }
  EXPECT_TRUE(lim.blocked("10.0.0.1", t0 + std::chrono::seconds(599)));
  EXPECT_FALSE(lim.blocked("10.0.0.2", t0));  // per address
  // The block ends exactly at 600 seconds: 599 is still inside the window, 600 is not.
  EXPECT_FALSE(lim.blocked("10.0.0.1", t0 + std::chrono::seconds(600)));
}

namespace {

// The prefix up to the comma matters: chat and responses pass the whole data URL on, while ollama
// gets only the part after it.
const std::string kImage = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";

// Braces decide the JSON shape here: a list of pairs that start with a string becomes an object,
// other lists become arrays. One pair of braces more or less changes the request.
orvik::json chat_request() {
  return {{"model", "orvik"},
          {"messages", {{{"role", "system"}, {"content", "Отвечай JSON"}},
                        {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Вопрос 1"}},
                                                        {{"type", "image_url"}, {"image_url", {{"url", kImage}}}}}}}}},
          {"temperature", 0},
          {"max_tokens", 300},
          {"response_format", {{"type", "json_object"}}}};
}

// The same question in the other form. The image_url is a plain string instead of an object with
// url, and the JSON switch sits under text.format instead of response_format.
orvik::json responses_request() {
  return {{"model", "orvik"},
          {"input", {{{"role", "system"}, {"content", "Отвечай JSON"}},
                     {{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "Вопрос 1"}},
                                                     {{"type", "input_image"}, {"image_url", kImage}}}}}}},
          {"max_output_tokens", 2000},
          {"text", {{"format", {{"type", "json_object"}}}}}};
}

}  // namespace

// Both forms of the program's request reach every upstream protocol with the same text, the image
// in that protocol's own form and the JSON-answer switch.
TEST(Convert, ProgramRequestsBecomeEachUpstreamProtocol) {
  // Two client forms times three upstream protocols make six combinations; SCOPED_TRACE names the
  // failing one.
  for (const std::string client : {"chat", "responses"}) {
    const ClientCall call = read_client_call(client, client == "chat" ? chat_request() : responses_request());
    EXPECT_TRUE(call.json_mode) << client;
    for (const std::string up : {"chat", "responses", "ollama"}) {
      SCOPED_TRACE(client + " → " + up);
      Settings s;
      s.upstream_protocol = up;
      // The expected URLs show how this base is used: chat and responses append their path to /v1,
      // while for ollama /v1 gives way to /api/chat.
      s.upstream_url = "http://127.0.0.1:9/v1";
      s.upstream_model = "m1";
      const UpstreamCall u = plan_upstream(s, call);
      // The program asks for "orvik"; the upstream must see the configured model name instead.
      EXPECT_EQ(u.body["model"], "m1");
      if (up == "chat") {
        EXPECT_EQ(u.url, "http://127.0.0.1:9/v1/chat/completions");
        // Message 0 is the system prompt and message 1 the user's; within that, text stays before
        // the image. A reordering would break these indexes.
        EXPECT_EQ(u.body["messages"][1]["content"][1]["image_url"]["url"], kImage);
        EXPECT_EQ(u.body["messages"][1]["content"][0]["text"], "Вопрос 1");
        EXPECT_EQ(u.body["response_format"]["type"], "json_object");
      } else if (up == "responses") {
        EXPECT_EQ(u.url, "http://127.0.0.1:9/v1/responses");
        EXPECT_EQ(u.body["input"][1]["content"][1], (orvik::json{{"type", "input_image"}, {"image_url", kImage}}));
        EXPECT_EQ(u.body["input"][0]["content"], "Отвечай JSON");
        EXPECT_EQ(u.body["text"]["format"]["type"], "json_object");
      } else {
        EXPECT_EQ(u.url, "http://127.0.0.1:9/api/chat");
        // For ollama the list of parts is split: the text becomes a plain string and the images
        // move to a list beside it.
        EXPECT_EQ(u.body["messages"][1]["content"], "Вопрос 1");
        EXPECT_EQ(u.body["messages"][1]["images"][0], "/9j/4AAQSkZJRg==");
        EXPECT_EQ(u.body["stream"], false);
        EXPECT_EQ(u.body["format"], "json");
      }
    }
  }
}

TEST(Convert, RefusesWhatItCannotServe) {
  // In order: a model name other than "orvik", no messages, an unsupported role, a request for
  // streaming, and a body that is not an object.
  const orvik::json bad[] = {
      {{"model", "gpt-4o"}, {"messages", {{{"role", "user"}, {"content", "x"}}}}},
      {{"model", "orvik"}, {"messages", orvik::json::array()}},
      {{"model", "orvik"}, {"messages", {{{"role", "tool"}, {"content", "x"}}}}},
      {{"model", "orvik"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "x"}}}}},
      orvik::json::array(),
  };
  for (const auto& b : bad) EXPECT_THROW(read_client_call("chat", b), BadRequest) << b.dump();
  EXPECT_THROW(read_client_call("responses", {{"model", "orvik"}, {"input", 5}}), BadRequest);
  // A bare string is a valid input, unlike the number above.
  EXPECT_NO_THROW(read_client_call("responses", {{"model", "orvik"}, {"input", "просто текст"}}));
}

// Whatever the upstream protocol, the program's own reader finds the text in our answer.
TEST(Convert, AnswersReadBackByTheProgramsReader) {
  const orvik::json upstream_answers[][2] = {
      {"chat", {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "{\"answer\":[2]}"}}}}}},
                {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 3}}}}},
      {"responses", {{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "{\"answer\":[2]}"}}}}}}},
                     {"usage", {{"input_tokens", 5}, {"output_tokens", 3}}}}},
      {"ollama", {{"message", {{"role", "assistant"}, {"content", "{\"answer\":[2]}"}}}, {"prompt_eval_count", 5}, {"eval_count", 3}}},
  };
  // Each protocol names its token counts differently, for example prompt_eval_count for ollama,
  // but all must come out as 5 and 3.
  for (const auto& [kind, body] : upstream_answers) {
    const UpstreamAnswer a = read_upstream_answer(kind.get<std::string>(), body);
    EXPECT_EQ(a.input_tokens, 5);
    EXPECT_EQ(a.output_tokens, 3);
    for (const std::string proto : {"chat", "responses"}) {
      const orvik::json out = client_answer(proto, a, "x1", 1);
      // The answer carries the name the program asked for, not that of the upstream model.
      EXPECT_EQ(out["model"], "orvik");
      EXPECT_EQ(orvik::answer_text(proto, out), "{\"answer\":[2]}") << proto;
      // The text is itself JSON, so it has to survive the wrapping unchanged and parse a second
      // time.
      EXPECT_EQ(orvik::parse_json(orvik::answer_text(proto, out))["answer"][0], 2);
    }
  }
  // An upstream answer without text is no answer.
  EXPECT_ANY_THROW(read_upstream_answer("responses", {{"output", orvik::json::array()}, {"status", "incomplete"}}));
  EXPECT_ANY_THROW(read_upstream_answer("chat", {{"choices", orvik::json::array()}}));
}
