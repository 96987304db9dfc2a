// Pure parts of model access: request settings, bodies, answer reading, JSON extraction.
#include <gtest/gtest.h>

#include "model/api_error.h"
#include "model/models.h"
#include "model/protocol.h"
#include "model/settings.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

// Checks how a configuration and a chat history become a request, and how a reply becomes text, a
// decision or a log line, by calling the functions directly with literal JSON. Most tests keep a
// table of a local Case struct and run one loop over it, printing the failing input. The message
// and protocol tests feed the later ones: the history with an image is reused to count characters
// for the log, and the protocol name that settings choose is the one that bodies and answers are
// built for. Expected strings are compared exactly, so rewording a user message or log line means
// changing it here too.
Config cfg_of(json m) { return Config(std::move(m)); }

// Holds one part of each kind the converters must tell apart, plus an audio part that they are
// expected to drop. The text lengths matter as well: 12 + 6 + 3 = 21 characters, the number that
// the request log test expects.
const json kImageMessages = json::array(
    {{{"role", "system"}, {"content", "Ты помощник."}},
     {{"role", "user"},
      {"content", json::array({{{"type", "text"}, {"text", "Вопрос"}},
                               {{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,QUJD"}}}},
                               {{"type", "text"}, {"text", "ещё"}},
                               {{"type", "audio"}, {"data", "x"}}})}}});

TEST(Messages, ResponsesInput) {
  const json want = json::array(
      {{{"role", "system"}, {"content", "Ты помощник."}},
       {{"role", "user"},
        {"content", json::array({{{"type", "input_text"}, {"text", "Вопрос"}},
                                 {{"type", "input_image"}, {"image_url", "data:image/jpeg;base64,QUJD"}},
                                 {{"type", "input_text"}, {"text", "ещё"}}})}}});
  // Plain string content passes through unchanged, while a list is converted part by part in its
  // order. The nested image_url object becomes a bare string, and the audio part disappears
  // without an error.
  EXPECT_EQ(to_responses_input(kImageMessages), want);
  // A text part without text becomes an empty input_text.
  const json no_text = json::array({{{"role", "user"}, {"content", json::array({{{"type", "text"}}})}}});
  EXPECT_EQ(to_responses_input(no_text)[0]["content"][0], (json{{"type", "input_text"}, {"text", ""}}));
}

TEST(Messages, OllamaMessages) {
  const json want = json::array({{{"role", "system"}, {"content", "Ты помощник."}},
                                 {{"role", "user"}, {"content", "Вопрос\nещё"}, {"images", json::array({"QUJD"})}}});
  // Ollama takes one string per message, so the two texts are joined with a newline and the image
  // moves to a separate list. Only the base64 data after the comma of the data URL is kept:
  // "data:image/jpeg;base64,QUJD" gives "QUJD".
  EXPECT_EQ(to_ollama_messages(kImageMessages), want);
  const json plain = json::array({{{"role", "user"},
                                   {"content", json::array({{{"type", "text"}, {"text", "a"}},
                                                            {{"type", "image_url"}, {"image_url", {{"url", "RAW"}}}}})}}});
  // An address without a data URL prefix has nothing to cut off and must arrive whole.
  EXPECT_EQ(to_ollama_messages(plain)[0]["images"], json::array({"RAW"}));
  const json text_only = json::array({{{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", "a"}}})}}});
  // With no pictures the key must be absent, not an empty list.
  EXPECT_FALSE(to_ollama_messages(text_only)[0].contains("images"));
}

TEST(Messages, ResponsesText) {
  struct Case {
    json answer;
    std::string want;
  };
  // Mixes what counts as answer text with what does not: both "output_text" and "text" are read,
  // the refusal is skipped, and the empty last part must not leave a trailing newline.
  const json msg = {{"type", "message"},
                    {"content", json::array({{{"type", "output_text"}, {"text", "один"}},
                                             {{"type", "refusal"}, {"refusal", "нет"}},
                                             {{"type", "text"}, {"text", "два"}},
                                             {{"type", "output_text"}, {"text", ""}}})}};
  // A filled top-level output_text wins over the output list, and an empty one falls back to it.
  // Reasoning items are ignored even when they contain an output_text part, and the texts of
  // several messages are joined with newlines. An answer with no output gives an empty string, not
  // an exception.
  const std::vector<Case> cases = {
      {{{"output_text", "готово"}, {"output", json::array({msg})}}, "готово"},
      {{{"output_text", ""}, {"output", json::array({msg})}}, "один\nдва"},
      {{{"output", json::array({{{"type", "reasoning"}, {"content", json::array({{{"type", "output_text"}, {"text", "x"}}})}},
                                msg, msg})}},
       "один\nдва\nодин\nдва"},
      {{{"output", json::array()}}, ""},
      {json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(responses_text(c.answer), c.want) << c.answer.dump();
}

TEST(ParseJson, FindsTheObject) {
  struct Case {
    std::string text;
    json want;
  };
  // The object has to be found inside prose, code fences and reasoning. The <think> blocks contain
  // braces on purpose: a search for the first "{" that did not remove them would start at "{x}"
  // and fail to parse.
  const std::vector<Case> cases = {
      {R"({"answer": [2]})", {{"answer", json::array({2})}}},
      {"Ответ:\n```json\n{\"answer\": [1], \"why\": \"так\"}\n```", {{"answer", json::array({1})}, {"why", "так"}}},
      {"<think>\nпусть {x} = {y}\n</think>\n{\"answer\": [3]}", {{"answer", json::array({3})}}},
      {"<think>a{</think>b<think>}c</think>{\"n\": 1}", {{"n", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text), c.want) << c.text;
}

TEST(ParseJson, NoBracesIsAnApiErrorWithTheText) {
  try {
    parse_json("<think>{\"a\":1}</think>Не знаю");
    FAIL();
  } catch (const ApiError& e) {
    // The JSON inside the <think> block must not be accepted as the answer, and the message quotes
    // only what is left after that block is removed.
    EXPECT_EQ(std::string(e.what()), "Модель не вернула JSON:\nНе знаю");
  }
}

TEST(ParseJson, BrokenJsonIsAGeneralError) {
  EXPECT_THROW(parse_json("{answer: 1}"), json::parse_error);
  try {
    parse_json("{answer: 1}");
  } catch (const ApiError&) {
    // Handlers are tried in order, so the ApiError one has to come first; after the std::exception
    // handler it could be shadowed and the wrong type would pass unnoticed.
    ADD_FAILURE() << "must not be an ApiError";
  } catch (const std::exception&) {
  }
}

// ---- request settings ----------------------------------------------------------------------

TEST(Settings, ProtocolChoiceWithoutProbing) {
  struct Case {
    json cfg;
    std::string want;
  };
  // An explicit api_type is matched without regard to case and beats ollama_native, as the "chat"
  // with "always" row shows. With "auto", a /responses ending or port 11434 decides, but
  // ollama_native set to false overrules the port. The setting takes booleans as well as words
  // such as "нет" and "Всегда".
  const std::vector<Case> cases = {
      {{{"api_type", "Chat"}, {"api_base", "http://127.0.0.1:1/v1"}}, "chat"},
      {{{"api_type", "RESPONSES"}, {"api_base", "http://127.0.0.1:1/v1"}}, "responses"},
      {{{"api_type", "ollama"}, {"api_base", "https://x.example/v1"}}, "ollama"},
      {{{"api_type", "auto"}, {"api_base", "https://x.example/v1/responses/"}}, "responses"},
      {{{"api_type", "auto"}, {"api_base", "http://127.0.0.1:11434/v1"}}, "ollama"},
      {{{"api_type", "auto"}, {"api_base", "http://127.0.0.1:11434/v1"}, {"ollama_native", false}}, "chat"},
      {{{"api_type", "auto"}, {"api_base", "http://h.example/v1"}, {"ollama_native", "нет"}}, "chat"},
      {{{"api_type", "auto"}, {"api_base", "http://h.example/v1"}, {"ollama_native", "Всегда"}}, "ollama"},
      {{{"api_type", "chat"}, {"api_base", "http://h.example/v1"}, {"ollama_native", "always"}}, "chat"},
      {{{"api_base", "http://h.example:11434"}, {"ollama_native", true}}, "ollama"},
  };
  test::LogCapture logs;
  for (const auto& c : cases) EXPECT_EQ(api_type(cfg_of(c.cfg)), c.want) << c.cfg.dump();
  EXPECT_TRUE(logs.lines().empty()) << logs.dump();  // no probe, no log line
}

TEST(Settings, CloudAddressIsNotProbedAndLogsOnce) {
  test::LogCapture logs;
  const Config c = cfg_of({{"api_base", "https://openrouter.ai/api/v1"}});
  EXPECT_FALSE(is_ollama(c));
  EXPECT_FALSE(is_ollama(c));
  EXPECT_EQ(api_type(c), "chat");
  // Three calls need the verdict for this address, yet one line is expected, so the verdict must
  // be remembered after the first call. The line names the address without its /v1 ending.
  EXPECT_EQ(logs.count_prefix("https://openrouter.ai/api: не Ollama — OpenAI-совместимый API"), 1u) << logs.dump();
}

TEST(Settings, ApiRootAndOllamaAddress) {
  struct Case {
    std::string base, root, ollama;
  };
  const std::vector<Case> cases = {
      {"https://h.example/v1/responses/", "https://h.example/v1", "https://h.example/v1/responses"},
      {"https://h.example/v1/chat/completions", "https://h.example/v1", "https://h.example/v1/chat/completions"},
      {"http://127.0.0.1:11434/v1//", "http://127.0.0.1:11434/v1", "http://127.0.0.1:11434"},
      {"http://h.example", "http://h.example", "http://h.example"},
  };
  for (const auto& c : cases) {
    const Config cfg = cfg_of({{"api_base", c.base}});
    EXPECT_EQ(api_root(cfg), c.root) << c.base;
    EXPECT_EQ(ollama_address(cfg), c.ollama) << c.base;
  }
}

TEST(Settings, ExtraParams) {
  struct Case {
    json value;
    json want;
    bool logs;
  };
  // Blank text means no parameters and is not worth a warning. Text without outer braces is
  // accepted as the inside of an object. "[1, 2]" is valid JSON but not an object, so it is
  // skipped and logged just like text that does not parse.
  const std::vector<Case> cases = {
      {"", json::object(), false},
      {"   ", json::object(), false},
      {json{{"top_p", 1}}, {{"top_p", 1}}, false},
      {R"({"reasoning": {"effort": "low"}})", {{"reasoning", {{"effort", "low"}}}}, false},
      {R"("top_p": 0.5, "seed": 7)", {{"top_p", 0.5}, {"seed", 7}}, false},
      {"[1, 2]", json::object(), true},
      {"не json", json::object(), true},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so that a warning from one row cannot satisfy the check of the
    // next.
    test::LogCapture logs;
    EXPECT_EQ(extra_request_params(cfg_of({{"extra_params", c.value}})), c.want) << c.value.dump();
    EXPECT_EQ(logs.has_prefix("✗ «Доп. параметры» не JSON, пропускаю: "), c.logs) << c.value.dump();
  }
}

TEST(Settings, EffectiveCfg) {
  auto own = std::make_shared<Config>(json{{"provider", "custom"}, {"api_base", "http://h.example/v1"}});
  // Compares pointers, not contents: for a custom provider the caller must get the live
  // configuration itself, so that later writes reach it.
  EXPECT_EQ(effective_cfg(own).get(), own.get());

  auto hosted = std::make_shared<Config>(json{{"provider", "orvik"},
                                              {"orvik_api", "https://api.orvik.example/api/solver/v1/"},
                                              {"orvik_key", "  ab3c7z \n"},
                                              {"orvik_proto", "chat"},
                                              {"extra_params", "{\"x\": 1}"},
                                              {"model", "mine"},
                                              {"timeout", 12},
                                              {"proxy", "socks5h://127.0.0.1:1080"}});
  // For the hosted provider the result is a separate configuration. Address, key, model and
  // protocol are replaced or normalised, the user's extra parameters are emptied and Ollama
  // detection is switched off, while the timeout and proxy carry over.
  const ConfigPtr eff = effective_cfg(hosted);
  EXPECT_NE(eff.get(), hosted.get());
  EXPECT_EQ(eff->str("api_base"), "https://api.orvik.example/api/solver/v1");
  EXPECT_EQ(eff->str("api_key"), "AB3C7Z");
  EXPECT_EQ(eff->str("model"), "orvik");
  EXPECT_EQ(eff->str("extra_params"), "");
  EXPECT_EQ(eff->str("api_type"), "chat");
  EXPECT_EQ(eff->str("ollama_native"), "false");
  EXPECT_EQ(eff->integer("timeout", 0), 12);
  EXPECT_EQ(eff->str("proxy"), "socks5h://127.0.0.1:1080");
  eff->set("json_format", false);
  // A write to the derived copy must not leak back into the user's settings.
  EXPECT_FALSE(hosted->contains("json_format"));

  // Unlike api_type, this value is matched exactly: "Responses" with a capital letter counts as
  // unknown and gives "chat".
  for (const auto& [proto, want] : std::vector<std::pair<json, std::string>>{
           {"responses", "responses"}, {"Responses", "chat"}, {"x", "chat"}}) {
    hosted->set("orvik_proto", proto);
    EXPECT_EQ(api_type(*effective_cfg(hosted)), want) << proto;
  }
  // With no provider the hosted service is assumed, and an empty address is replaced by the
  // default one. An absent orvik_proto gives "responses", whereas an unknown value gives "chat",
  // so the two cases must not be merged.
  auto missing = std::make_shared<Config>(json{{"orvik_api", ""}});
  EXPECT_TRUE(is_orvik(*missing));
  EXPECT_EQ(effective_cfg(missing)->str("api_base"), rstrip_slash(DEFAULT_CFG()["orvik_api"].get<std::string>()));
  EXPECT_EQ(api_type(*effective_cfg(missing)), "responses");
}

// ---- bodies --------------------------------------------------------------------------------

const json kMessages = json::array({{{"role", "user"}, {"content", "Вопрос?"}}});

TEST(Bodies, ExactBodiesPerProtocol) {
  struct Case {
    const char* name;
    json cfg;
    // Passed in by the caller, so one api_base can serve both the chat and the responses rows; the
    // plan builder does not choose the protocol here.
    std::string kind;
    // What the caller asks for. In chat, json_format set to false overrides it and response_format
    // is left out; for Ollama the "format" field is expected regardless of that setting.
    bool json_mode;
    // Lands in a different field per protocol: max_tokens, max_output_tokens or
    // options.num_predict. For responses it is raised to responses_min_tokens, 2000 by default, so
    // 1 becomes 2000; with a floor of 100, 300 stays 300.
    long long n_out;
    std::string url;
    json body;
  };
  const json base = {{"api_base", "https://h.example/v1"}, {"model", "m1"}};
  // Works on a copy of base, so rows do not affect one another; an existing key such as api_base
  // is overwritten.
  auto with = [&](json extra) {
    json c = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
  };
  // Extra parameters are applied last: they replace temperature and max_tokens, and a
  // max_output_tokens of 50 stands even though it is below the floor. New keys go at the end. The
  // Ollama row expects them to be left out, since its top_p does not appear in the body. Numeric
  // settings may arrive as text, and "4096" must be sent as a number.
  const std::vector<Case> cases = {
      {"chat, JSON mode", base, "chat", true, 300, "https://h.example/v1/chat/completions",
       {{"model", "m1"}, {"messages", kMessages}, {"temperature", 0}, {"max_tokens", 300},
        {"response_format", {{"type", "json_object"}}}}},
      {"chat, plain", base, "chat", false, 5, "https://h.example/v1/chat/completions",
       {{"model", "m1"}, {"messages", kMessages}, {"temperature", 0}, {"max_tokens", 5}}},
      {"chat, json_format false", with({{"json_format", false}}), "chat", true, 300,
       "https://h.example/v1/chat/completions",
       {{"model", "m1"}, {"messages", kMessages}, {"temperature", 0}, {"max_tokens", 300}}},
      {"chat, extra params override", with({{"extra_params", R"("temperature": 0.7, "max_tokens": 9, "top_p": 1)"}}),
       "chat", true, 300, "https://h.example/v1/chat/completions",
       {{"model", "m1"}, {"messages", kMessages}, {"temperature", 0.7}, {"max_tokens", 9},
        {"response_format", {{"type", "json_object"}}}, {"top_p", 1}}},
      {"responses, floor of the token limit", base, "responses", true, 1, "https://h.example/v1/responses",
       {{"model", "m1"}, {"input", kMessages}, {"max_output_tokens", 2000},
        {"text", {{"format", {{"type", "json_object"}}}}}}},
      {"responses, larger limit and own floor", with({{"responses_min_tokens", "100"}}), "responses", false, 300,
       "https://h.example/v1/responses", {{"model", "m1"}, {"input", kMessages}, {"max_output_tokens", 300}}},
      {"responses, extra params override", with({{"extra_params", json{{"max_output_tokens", 50}, {"reasoning", {{"effort", "low"}}}}}}),
       "responses", false, 300, "https://h.example/v1/responses",
       {{"model", "m1"}, {"input", kMessages}, {"max_output_tokens", 50}, {"reasoning", {{"effort", "low"}}}}},
      {"ollama, JSON mode even with json_format false",
       with({{"api_base", "http://127.0.0.1:11434/v1/"}, {"json_format", false}, {"num_ctx", "4096"},
             {"keep_alive", "5m"}, {"extra_params", R"({"top_p": 1})"}}),
       "ollama", true, 300, "http://127.0.0.1:11434/api/chat",
       {{"model", "m1"}, {"messages", kMessages}, {"stream", false}, {"keep_alive", "5m"},
        {"options", {{"temperature", 0}, {"num_ctx", 4096}, {"num_predict", 300}}}, {"format", "json"}}},
      {"ollama, defaults", with({{"api_base", "http://127.0.0.1:11434"}}), "ollama", false, 7,
       "http://127.0.0.1:11434/api/chat",
       {{"model", "m1"}, {"messages", kMessages}, {"stream", false}, {"keep_alive", "2h"},
        {"options", {{"temperature", 0}, {"num_ctx", 8192}, {"num_predict", 7}}}}},
  };
  for (const auto& c : cases) {
    const ChatPlan p = build_chat_plan(cfg_of(c.cfg), c.kind, kMessages, c.json_mode, c.n_out);
    EXPECT_EQ(p.url, c.url) << c.name;
    EXPECT_EQ(p.body, c.body) << c.name << "\n got " << p.body.dump();
    // Compares the serialised text as well, because JSON equality treats 0 and 0.0 as the same
    // value while their dumps differ.
    EXPECT_EQ(p.body.dump(), c.body.dump()) << c.name << " (field order)";
  }
}

TEST(Bodies, AnswerLimit) {
  const Config c = cfg_of({{"max_tokens", "120"}});
  EXPECT_EQ(answer_limit(c, std::nullopt), 120);
  // Zero means "not given", just like nullopt, and takes the configured limit; 1 is already a real
  // limit. Without a max_tokens setting the limit is 300.
  EXPECT_EQ(answer_limit(c, 0), 120);
  EXPECT_EQ(answer_limit(c, 1), 1);
  EXPECT_EQ(answer_limit(cfg_of(json::object()), std::nullopt), 300);
}

TEST(Bodies, RequestLogLine) {
  const ChatPlan chat{"chat", "https://h.example/v1/chat/completions", {}};
  // The context size and token limit are passed but must not show in a chat line. The prompt is
  // counted in characters, not bytes, without separators between parts, and 59.5 seconds is
  // printed rounded as 60.
  EXPECT_EQ(request_log_line(chat, "m1", prompt_stats(kImageMessages), 8192, 300, 59.5),
            "→ запрос [chat]: https://h.example/v1/chat/completions | модель m1 | промпт 21 знаков, картинок 1"
            " | таймаут 60 с");
  const ChatPlan ollama{"ollama", "http://127.0.0.1:11434/api/chat", {}};
  // Ollama adds num_ctx and num_predict, and the picture count is left out when there are none.
  EXPECT_EQ(request_log_line(ollama, "q", prompt_stats(kMessages), 4096, 1, 60),
            "→ запрос [ollama]: http://127.0.0.1:11434/api/chat | модель q | промпт 7 знаков | num_ctx 4096, "
            "num_predict 1 | таймаут 60 с");
}

// ---- answers -------------------------------------------------------------------------------

TEST(Answers, LogLines) {
  // Durations are in nanoseconds: 1500000000 prints as 1.5 s, and 100 tokens in 500000000 ns make
  // 200 tokens per second.
  const json ollama = {{"message", {{"content", "x"}}},        {"load_duration", 1500000000LL},
                       {"prompt_eval_count", 100},             {"prompt_eval_duration", 500000000LL},
                       {"eval_count", 20},                     {"eval_duration", 1000000000LL}};
  EXPECT_EQ(answer_log_line("ollama", ollama, 3.04),
            "← ответ за 3.0 с | загрузка модели 1.5 с | промпт 100 ток. за 0.5 с (200 ток/с) | ответ 20 ток. за 1.0 с "
            "(20 ток/с)");
  // Missing counters count as zero, and the speed must then print as 0 instead of dividing by a
  // zero duration. 0.25 prints as 0.2 because an exact tie rounds to the even digit.
  EXPECT_EQ(answer_log_line("ollama", {{"message", {{"content", "x"}}}}, 0.25),
            "← ответ за 0.2 с | загрузка модели 0.0 с | промпт 0 ток. за 0.0 с (0 ток/с) | ответ 0 ток. за 0.0 с (0 ток/с)");
  EXPECT_EQ(answer_log_line("chat", {{"usage", {{"prompt_tokens", 5}, {"completion_tokens", 2}}}}, 1.0),
            "← ответ за 1.0 с | токены: промпт 5, ответ 2");
  // Unknown usage is shown as "?", so it cannot be mistaken for zero tokens.
  EXPECT_EQ(answer_log_line("chat", json::object(), 1.0), "← ответ за 1.0 с | токены: промпт ?, ответ ?");
  EXPECT_EQ(answer_log_line("responses",
                            {{"status", "incomplete"},
                             {"usage", {{"input_tokens", 9}, {"output_tokens", 30},
                                        {"output_tokens_details", {{"reasoning_tokens", 30}}}}}},
                            2.0),
            "← ответ за 2.0 с | токены: промпт 9, ответ 30 (из них рассуждение 30) | статус incomplete");
  // Zero reasoning tokens and the normal "completed" status add nothing to the line; the case
  // above shows both when they carry information.
  EXPECT_EQ(answer_log_line("responses",
                            {{"status", "completed"},
                             {"usage", {{"input_tokens", 9}, {"output_tokens", 3},
                                        {"output_tokens_details", {{"reasoning_tokens", 0}}}}}},
                            2.0),
            "← ответ за 2.0 с | токены: промпт 9, ответ 3");
  EXPECT_EQ(answer_text_log_line("  {\"a\":\n1}\n"), "  текст ответа: {\"a\": 1}");
}

TEST(Answers, TextPerProtocol) {
  EXPECT_EQ(answer_text("chat", {{"choices", json::array({{{"message", {{"content", " x "}}}}})}}), " x ");
  // A null content is an empty answer, but a reply lacking the expected structure, as in the next
  // check, is an error.
  EXPECT_EQ(answer_text("chat", {{"choices", json::array({{{"message", {{"content", nullptr}}}}})}}), "");
  EXPECT_THROW(answer_text("chat", {{"error", "x"}}), std::runtime_error);
  EXPECT_EQ(answer_text("ollama", {{"message", {{"content", "y"}}}}), "y");
  EXPECT_THROW(answer_text("ollama", json::object()), std::runtime_error);
  try {
    answer_text("responses", {{"status", "incomplete"}, {"output", json::array()}});
    FAIL();
  } catch (const ApiError& e) {
    // rfind with position 0 tests for a prefix; the rest of the message is the dumped answer.
    // Status "incomplete" adds the explanation about the token limit, which the "completed" case
    // below must not have.
    EXPECT_EQ(std::string(e.what()).rfind("Модель вернула пустой ответ — не хватило лимита токенов на рассуждение: {", 0), 0u)
        << e.what();
  }
  try {
    answer_text("responses", {{"status", "completed"}, {"output", json::array()}});
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Модель вернула пустой ответ: {", 0), 0u) << e.what();
  }
}

TEST(Answers, ErrorDecisions) {
  const json chat_body = {{"model", "m"}, {"temperature", 0}, {"response_format", {{"type", "json_object"}}}};
  const json resp_body = {{"model", "m"}, {"text", {{"format", {{"type", "json_object"}}}}}};
  // Has neither optional field. A complaint about a field that was not sent must give None, so a
  // request already stripped of that field is not stripped and repeated again.
  const json bare = {{"model", "m"}};
  struct Case {
    long status;
    json body;
    std::string answer;
    Fallback want;
  };
  // Only status 400 leads to a fallback here; the same text with 422 does not. Matching ignores
  // case, as "text.FORMAT" shows, and the field must also be present in the body that was sent.
  const std::vector<Case> cases = {
      {400, chat_body, R"({"error":{"message":"response_format is not supported"}})", Fallback::Format},
      {400, resp_body, "Unsupported parameter: text.FORMAT", Fallback::Format},
      {400, bare, "response_format unsupported", Fallback::None},
      {400, chat_body, "Unsupported value: 'temperature' does not support 0", Fallback::Temperature},
      {400, bare, "temperature", Fallback::None},
      {422, chat_body, "response_format", Fallback::None},
      {400, chat_body, "bad request", Fallback::None},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_for(c.status, c.body, c.answer), c.want) << c.answer;

  for (long s : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(is_transient_status(s)) << s;
  // 501 is listed to show that not every 5xx status is worth repeating.
  for (long s : {400, 401, 402, 404, 501}) EXPECT_FALSE(is_transient_status(s)) << s;

  EXPECT_EQ(error_answer_message(404, std::string(250, 'z')), "HTTP 404: " + std::string(200, 'z'));
  // Data policy and guardrail refusals are replaced by instructions for the user, whatever the
  // status code; other text is quoted, cut to 200 characters.
  EXPECT_EQ(error_answer_message(404, R"({"error":{"message":"No endpoints found matching your Data Policy"}})"),
            "OpenRouter не пускает к бесплатной модели из-за настроек приватности. Откройте "
            "openrouter.ai/settings/privacy и включите использование бесплатных моделей (Free endpoints / training), "
            "затем повторите.");
  EXPECT_NE(error_answer_message(400, "blocked by Guardrail").find("openrouter.ai/settings/privacy"), std::string::npos);

  EXPECT_EQ(service_error_message(R"({"error":{"message":"нет"}})"), "нет");
  // Only a message nested inside an error object is read. Other shapes, and text that is not JSON,
  // give an empty string and no exception.
  EXPECT_EQ(service_error_message(R"({"error":"нет"})"), "");
  EXPECT_EQ(service_error_message("<html>"), "");

  EXPECT_EQ(parse_balance_header("17"), 17);
  // Zero is a real balance and must stay distinct from nullopt, which means that no usable number
  // came. "12.5" is rejected whole, not cut to 12.
  EXPECT_EQ(parse_balance_header(" 0 "), 0);
  EXPECT_EQ(parse_balance_header("-3"), -3);
  EXPECT_EQ(parse_balance_header(""), std::nullopt);
  EXPECT_EQ(parse_balance_header("12.5"), std::nullopt);
  EXPECT_EQ(parse_balance_header("много"), std::nullopt);
}

// ---- model list and diagnosis ----------------------------------------------------------------

TEST(ModelList, OpenRouterOrder) {
  const json data = json::array({
      {{"id", "z/paid"}, {"pricing", {{"prompt", "0.000001"}, {"completion", "0.000002"}}}},
      {{"id", "b/free:free"}},
      {{"id", "openrouter/auto"}, {"pricing", {{"prompt", "-1"}, {"completion", "-1"}}}},
      {{"id", "a/zero"}, {"pricing", {{"prompt", "0"}, {"completion", "0.0"}}}},
      {{"id", "c/half"}, {"pricing", {{"prompt", "0"}, {"completion", "1"}}}},
      {{"id", "openrouter/free"}, {"pricing", {{"prompt", "0"}, {"completion", "0"}}}},
      {{"id", ""}},
  });
  // The free router comes first, then free models by name, the automatic router, and paid models
  // by name. Free means an id ending in ":free" or both prices numerically zero, so "0.0" counts
  // but c/half, with a paid completion, does not. The entry with an empty id is dropped.
  EXPECT_EQ(order_openrouter(data), (std::vector<std::string>{"openrouter/free", "a/zero", "b/free:free",
                                                               "openrouter/auto", "c/half", "z/paid"}));
  // Both routers are offered even when the service returns no models.
  EXPECT_EQ(order_openrouter(json::array()), (std::vector<std::string>{"openrouter/free", "openrouter/auto"}));
}

TEST(ModelList, RunningModelLines) {
  // Sizes are divided by 1024³, so 6 * G prints as exactly 6.0.
  constexpr long long G = 1073741824LL;
  // The warning depends on the share held on the GPU: 2 of 6 warns, but exactly half, 3 of 6, does
  // not. A model without sizes prints zeros and must not warn.
  EXPECT_EQ(ollama_ps_lines({{"models", json::array({{{"name", "a"}, {"size", 6 * G}, {"size_vram", 2 * G}},
                                                     {{"name", "b"}, {"size", 6 * G}, {"size_vram", 3 * G}},
                                                     {{"name", "c"}}})}}),
            (std::vector<std::string>{
                "  в памяти: a — 6.0 ГБ, из них на GPU 2.0 ГБ  ⚠ модель работает на CPU — будет медленно",
                "  в памяти: b — 6.0 ГБ, из них на GPU 3.0 ГБ",
                "  в памяти: c — 0.0 ГБ, из них на GPU 0.0 ГБ"}));
  EXPECT_EQ(ollama_ps_lines({{"models", json::array()}}),
            (std::vector<std::string>{"  в памяти моделей нет — первая загрузка займёт время"}));
}

}  // namespace
}  // namespace orvik
