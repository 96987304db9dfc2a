/*
 * Carries a solve from the screen capture to the posted answer. A worker started by run builds an
 * Attempt, captures the screen and takes the text or the image path; both try the answer bank,
 * then the cache, then the model. The lines they choose become highlight boxes, an answer record
 * and, in click mode, clicks. Results and failures reach the interface as queue events. Shared
 * state has separate locks: kb_mu_ for knowledge and bank, cache_mu_ for the cache and last
 * answer, exclude_mu_ for excluded areas, threads_mu_ for the worker count.
 */
#include "solve/solver.h"

#include <cxxabi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <typeinfo>

#include "app/numbers.h"
#include "app/log.h"
#include "app/paths.h"
#include "kb/answer_bank.h"
#include "app/utf8.h"
#include "kb/knowledge.h"
#include "model/api_error.h"
#include "model/chat.h"
#include "model/protocol.h"
#include "model/settings.h"
#include "screen/line_match.h"
#include "screen/tesseract.h"
#include "screen/text_ratio.h"
#include "solve/prompts.h"
#include "solve/solve_steps.h"

namespace orvik {

namespace {

std::string fixed(double v, int decimals) {
  return format_fixed(v, decimals);
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// Keeps the first occurrence of each text in its original order, which sorting would lose.
std::vector<std::string> distinct(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& s : items)
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  return out;
}

// The short name of an exception's type: "parse_error", "runtime_error", "ConfigValueError".
std::string kind_of(const std::exception& e) {
  int status = 0;
  // The demangled name is allocated with malloc and must be freed here. On failure the pointer is
  // null, free does nothing with it, and the raw type name is used.
  char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : typeid(e).name();
  std::free(d);
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::vector<std::string> texts_of(const ScreenLines& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// A missing or null question gives an empty string, which the image path takes as nothing to
// learn.
std::string question_of(const json& res) {
  if (!res.is_object() || !res.contains("question") || res["question"].is_null()) return "";
  return value_text(res["question"]);
}

// The screen's wording of a question replaces the model's when it is nearly as long.
std::string screen_question(const ScreenLines& lines, std::string qtext) {
  // A model question of 50 characters is replaced by a screen line of at least 30. A shorter line
  // may be just a piece of a question that wraps, so the model's wording stays.
  const ScreenLines found = find_lines_by_text(lines, qtext);
  if (!found.empty() && static_cast<double>(utf8::length(found[0].text)) >=
                            0.6 * static_cast<double>(utf8::length(qtext)))
    qtext = found[0].text;
  return qtext;
}

// The lines with lo <= id < hi.
ScreenLines lines_between(const ScreenLines& lines, long long lo, long long hi) {
  ScreenLines out;
  for (const auto& l : lines)
    if (l.id >= lo && l.id < hi) out.push_back(l);
  return out;
}

}  // namespace

// The closures share ownership of the desktop, so it lives as long as the environment or a copy of
// them does.
SolverEnv desktop_solver_env(std::shared_ptr<Desktop> desktop) {
  SolverEnv env;
  env.grab = [desktop](long long monitor) { return grab_screen(desktop->capture(), monitor); };
  // A pointer that cannot be read counts as no position, and the solve goes on without a cursor
  // line.
  env.pointer = [desktop]() -> PointerPos {
    try {
      auto m = desktop->pointer();
      if (auto p = m->position()) return std::make_pair(static_cast<double>(p->first), static_cast<double>(p->second));
    } catch (const std::exception&) {
    }
    return std::nullopt;
  };
  // Without a way to click (a Wayland desktop without the RemoteDesktop portal) click mode
  // highlights only.
  if (!desktop->services().clicking.empty()) env.pointer_facility = [desktop] { return desktop->pointer(); };
  return env;
}

// The working state of one attempt. The fallback to text mode starts with a fresh one, so lines,
// targets and sources of a failed attempt do not carry over.
struct Solver::Attempt {
  ConfigPtr cfg;
  std::string mode;
  Capture cap;
  // Empty when there is no recognition engine: the text path then throws, while the image path
  // continues without lines.
  std::string engine;
  ScreenLines lines;
  // The lines to highlight, learn and click. Empty when the answer was not located on the screen;
  // the answer is still posted then.
  ScreenLines targets;
  std::vector<std::string> sources;
  // Digest of the listing on the text path and of the JPEG bytes on the image path. It must be set
  // before cached or ask_model is called.
  std::string key;
  // Clock reading taken after the pause for the old highlight, so the reported time leaves that
  // pause out.
  double t_all = 0;
};

// The defaults are filled in before the loader thread starts, so no worker runs beside a
// half-prepared env_.
Solver::Solver(ConfigPtr cfg, UiQueuePtr q, SolverEnv env) : cfg_(std::move(cfg)), q_(std::move(q)), env_(std::move(env)) {
  if (!env_.clock) env_.clock = &steady_clock();
  if (!env_.uniform) env_.uniform = default_uniform();
  if (env_.start_loader) spawn_worker([this] { load_knowledge(); });
}

// The program keeps its solver until the process ends, so its threads are never waited for there.
// Whoever does free a solver (the tests, a rebuilt shell) must not pull it from under the loader
// or a running solve: wait for them to let go.
Solver::~Solver() {
  std::unique_lock lk(threads_mu_);
  threads_cv_.wait(lk, [this] { return threads_ == 0; });
}

// Runs body on a detached thread that the destructor can still wait for through the count. The
// body must handle its own exceptions: one that escaped would end the whole program.
void Solver::spawn_worker(std::function<void()> body) {
  {
    // Counted before the thread exists; counting inside it would let the destructor see zero while
    // the thread was still starting.
    std::lock_guard lk(threads_mu_);
    ++threads_;
  }
  std::thread([this, body = std::move(body)] {
    body();
    // Notify under the lock: once it is released the destructor may run and free everything.
    std::lock_guard lk(threads_mu_);
    --threads_;
    threads_cv_.notify_all();
  }).detach();
}

void Solver::status(const std::string& text) const { q_->post("status", text); }

void Solver::set_exclude(RectList rects) {
  // A new list is built outside the lock and only the pointer is swapped. A solve that already
  // took the previous list keeps reading it unchanged.
  auto next = std::make_shared<const RectList>(std::move(rects));
  std::lock_guard lk(exclude_mu_);
  exclude_ = std::move(next);
}

std::shared_ptr<const RectList> Solver::exclude() const {
  std::lock_guard lk(exclude_mu_);
  return exclude_;
}

// The shared pointer keeps the object alive for the caller after the lock is released, even if
// load_knowledge puts another in its place meanwhile.
std::shared_ptr<const Knowledge> Solver::kb() const {
  std::lock_guard lk(kb_mu_);
  return kb_;
}

std::shared_ptr<AnswerBank> Solver::bank() const {
  std::lock_guard lk(kb_mu_);
  return bank_;
}

size_t Solver::cache_size() const {
  std::lock_guard lk(cache_mu_);
  return cache_.size();
}

std::optional<std::tuple<std::string, std::string, std::string>> Solver::last() const {
  std::lock_guard lk(cache_mu_);
  return last_;
}

// Hands out a copy, so the result stays valid when mark_wrong erases the entry.
std::optional<Solver::Solved> Solver::cached(const std::string& key) const {
  std::lock_guard lk(cache_mu_);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  return std::nullopt;
}

// The lock is taken after the network call, so other users of the cache never wait for the model.
// If the request or the parsing throws, nothing is cached and the next solve asks again.
json Solver::ask_model(Attempt& a, const json& messages) {
  const json res = parse_json(chat(a.cfg, messages, [this](const std::string& s) { status(s); }, true));
  std::lock_guard lk(cache_mu_);
  cache_[a.key] = {res, a.sources};
  return res;
}

// The answer becomes the last one even when learn is false. That lets F5 remove an answer that
// came from the bank, although it was not stored again.
void Solver::remember(AnswerBank& bank, const std::string& qtext, const Attempt& a, bool learn) {
  const std::vector<std::string> answers = texts_of(a.targets);
  if (learn) {
    bank.learn(qtext, answers);
    log("запомнил: «" + utf8::cut(qtext, 60) + "» → " + bracketed_list(answers) + " (F5 — если неверно)");
  }
  std::lock_guard lk(cache_mu_);
  last_ = std::make_tuple(qtext, join(answers, "; "), a.key);
}

void Solver::load_knowledge() {
  try {
    auto kb = std::make_shared<Knowledge>();
    kb->load();
    {
      // The knowledge is published before the bank is loaded, so a failure in learned.json still
      // leaves the course materials usable. Loading itself runs outside the lock.
      std::lock_guard lk(kb_mu_);
      kb_ = kb;
    }
    log("База знаний: " + std::to_string(kb->files.size()) + " файлов, " + std::to_string(kb->chunks.size()) +
        " фрагментов");
    auto bank = std::make_shared<AnswerBank>(path_join(folder_of(paths().cfg_path), "learned.json"));
    bank->load();
    std::lock_guard lk(kb_mu_);
    bank_ = bank;
  } catch (const std::exception& e) {
    log(std::string("База знаний не загружена: ") + e.what());
  }
  // Recognition made ready before the first solve: the languages loaded into the engine.
  try {
    (void)pick_ocr_engine(*cfg_);
  } catch (const std::exception& e) {
    log(std::string("распознавание не подготовлено: ") + e.what());
  }
}

void Solver::run() {
  bool expected = false;
  // Testing and setting are one atomic step, so of two calls arriving together just one starts a
  // worker and the other reports that a solve is running.
  if (!busy_.compare_exchange_strong(expected, true)) {
    status("⏳ Уже решаю…");
    return;
  }
  // The worker is detached: it never keeps the process alive.
  spawn_worker([this] {
    // solve_attempt turns failures into messages instead of letting them out, which is why control
    // reaches the line that clears busy_.
    solve_guarded();
    busy_.store(false);
  });
}

void Solver::solve_guarded() { solve_now(); }

// Runs on the calling thread and does not touch busy_. The headless command uses this entry
// because it needs the events in the queue when the call returns.
void Solver::solve_now() { solve_attempt(true); }

// The flag limits the switch from vision to ocr to one retry: the nested call passes false, so a
// second failure of that kind is shown as an error.
void Solver::solve_attempt(bool allow_vision_fallback) {
  try {
    Attempt a;
    a.cfg = effective_cfg(cfg_);
    // A different pointer means effective_cfg supplied another configuration; the mode the user
    // chose is carried over into it.
    if (a.cfg != cfg_) a.cfg->set("mode", cfg_->value("mode", "ocr"));
    a.mode = a.cfg->str("mode", "ocr");
    status("📸 Снимаю экран…");
    q_->post("hide_marks");
    // The old highlight must be off the screen for 0.2 s before the capture, so that the page
    // beneath it is drawn again. With none shown lately (it goes by itself after a few seconds)
    // there is nothing to wait for.
    const double pause = env_.highlight ? env_.highlight->pause(env_.clock->now(), 0.2) : 0.2;
    // The pause comes before the capture and before t_all is read, so the old highlight is neither
    // photographed nor counted in the solve time.
    if (pause > 0) env_.clock->sleep(pause);
    a.t_all = env_.clock->now();
    log("===== F8: решаю (режим " + a.mode + ", модель " + a.cfg->str("model", "") + ") =====");
    const double t_cap = env_.clock->now();
    a.cap = env_.grab(a.cfg->integer("monitor", 1));
    a.engine = pick_ocr_engine(*a.cfg);
    log("снимок экрана " + std::to_string(a.cap.image.width()) + "x" + std::to_string(a.cap.image.height()) + " за " +
        fixed(env_.clock->now() - t_cap, 2) + " с, распознавание: " + (a.engine.empty() ? "нет" : a.engine));
    const json res = a.mode == "ocr" ? solve_from_text(a) : solve_from_image(a);
    post_result(a, res);
  } catch (const NoBalance& e) {
    // An empty balance and a rejected key go out as event kinds of their own, not as status texts,
    // so a reader of the queue can tell them apart without parsing the message.
    log(std::string("✗ ") + e.what());
    q_->post("no_balance", e.what());
  } catch (const BadKey& e) {
    log(std::string("✗ ") + e.what());
    q_->post("login", "Ключ больше не действует — возможно, его сменили в боте. Введите новый.");
  } catch (const ApiError& e) {
    const std::string msg = e.what();
    log("✗ " + msg);
    // The refusal is recognised by the word "multimodal" in the message, whatever its case, and
    // only while cfg_ is in vision mode.
    if (allow_vision_fallback && utf8::lower(msg).find("multimodal") != std::string::npos &&
        cfg_->str("mode", "ocr") == "vision") {
      log("модель " + cfg_->str("model", "") + " не умеет картинки → переключаю режим на ocr");
      // The switch is saved, so later solves start in text mode and do not repeat the failed
      // request.
      cfg_->set("mode", "ocr");
      cfg_->save();
      status("ℹ Модель не понимает картинки — режим переключён на ocr, решаю…");
      // The retry goes through the whole attempt again with its own capture and clock. The return
      // keeps the error status below from following it.
      solve_attempt(false);
      return;
    }
    status("❌ " + msg);
  } catch (const std::exception& e) {
    log("✗ ошибка:\n" + kind_of(e) + ": " + e.what());
    status("❌ Ошибка: " + kind_of(e) + ": " + e.what());
  } catch (...) {
    log("✗ ошибка:\nunknown: неизвестная ошибка");
    status("❌ Ошибка: unknown: неизвестная ошибка");
  }
}

// Recognises the screen, narrows it to the lines near the cursor, obtains a result and maps its
// line ids back to lines. Whatever the source of the result, the steps after the choice are the
// same, so bank and cache answers must have the shape of a model reply.
json Solver::solve_from_text(Attempt& a) {
  if (a.engine.empty())
    throw ApiError("Не найдено распознавание текста (Tesseract). Установите его (см. инструкцию) или включите режим vision.");
  status("🔎 Распознаю текст…");
  double t = env_.clock->now();
  ScreenLines lines = read_lines(a.cap.image, *a.cfg, a.cap.ratio, a.engine);
  log("OCR: " + std::to_string(lines.size()) + " строк за " + fixed(env_.clock->now() - t, 2) + " с");
  lines = clean_lines(lines, exclude(), a.cap.monitor, a.cap.ratio);
  // Stops before the bank and the model are asked, since without lines there is neither a question
  // to look up nor text to send.
  if (lines.empty()) throw ApiError(std::string("На экране не найден текст.") + (IS_MAC ? " Проверьте разрешение «Запись экрана»." : ""));
  a.lines = lines;

  const std::optional<ScreenLine> cur = cursor_line(lines, a.cap.monitor, a.cap.ratio, env_.pointer ? env_.pointer() : PointerPos{});
  const long long n = static_cast<long long>(lines.size());
  ScreenLines shown = lines;
  if (cur) {
    const long long lo = std::max(0LL, cur->id - a.cfg->integer("lines_above", 12));
    const long long hi = cur->id + a.cfg->integer("lines_below", 20);
    shown = lines_between(lines, lo, hi);
    log("отдаю модели строки " + std::to_string(lo) + "–" + std::to_string(std::min(hi, n) - 1) + " из " +
        std::to_string(n) + " (вокруг курсора)");
  }
  const std::string listing = build_listing(shown, cur);
  log("текст с экрана: " + std::to_string(utf8::length(listing)) + " знаков");
  if (cur) log("курсор у строки [" + std::to_string(cur->id) + "]: " + utf8::cut(cur->text, 60));
  // The listing includes the cursor mark, so pointing at another line of the same screen gives
  // another key and does not bring back the answer to a different question.
  a.key = md5_hex(listing);

  const auto bank = this->bank();
  std::optional<BankHit> hit;
  if (bank && a.cfg->flag("use_bank", true)) {
    t = env_.clock->now();
    // The lookup sees the window around the cursor, not the whole screen, so a known question
    // further away is not considered.
    hit = bank->lookup(shown, cur ? &*cur : nullptr);
    log(std::string("база ответов: ") + (hit ? "нашёл вопрос" : "нет") + " за " +
        fixed((env_.clock->now() - t) * 1000, 0) + " мс");
  }

  json res;
  bool from_bank = false;
  std::string bank_hint;
  const std::optional<Solved> solved = cached(a.key);
  // A bank hit settles the matter only if its answer was located among the lines. Otherwise the
  // cache is tried next, and the hit can still serve as a hint to the model.
  if (hit && hit->answer_lines) {
    const auto& al = *hit->answer_lines;
    res = json::object();
    res["question"] = hit->item.q;
    // Several lines give a list and a single one a plain text; as_list is applied to the answer
    // later in either case.
    if (al.size() > 1) res["answer"] = texts_of(al);
    else res["answer"] = al.empty() ? "" : al[0].text;
    json ids = json::array();
    for (const auto& l : al) ids.push_back(l.id);
    res["line_ids"] = ids;
    res["multi"] = al.size() > 1;
    // The leading bolt and this exact phrase are what build_answer_info looks for to set from_bank
    // and cut the reason down to the file name. Change the wording in both places together.
    res["why"] = "⚡ из базы ответов (" + hit->item.src + ")";
    a.sources.clear();
    from_bank = true;
    log("⚡ ответ из базы (" + hit->item.src + "): «" + utf8::cut(hit->item.q, 60) + "» → " + bracketed_list(hit->answers));
  } else if (solved) {
    res = solved->first;
    // The sources are cached with the result, so a repeated answer still names the materials the
    // model was shown.
    a.sources = solved->second;
    log("ответ взят из кэша (этот экран уже решали)");
  } else {
    if (hit) {
      const std::string known = join(hit->answers, "», «");
      // The known answer is placed ahead of the screen text in the user message, leaving the model
      // to match it to the options.
      bank_hint = "В базе ответов на вопрос «" + hit->item.q + "» записан ответ: «" + known +
                  "». Выбери вариант(ы), которые ему соответствуют.\n\n";
      log("вопрос есть в базе, но вариант «" + utf8::cut(known, 60) + "» на экране не найден — спрашиваю модель с подсказкой");
    }
    const ScreenLines near = cur ? lines_between(lines, std::max(0, cur->id - 7), cur->id + 7) : shown;
    t = env_.clock->now();
    const auto kb = this->kb();
    auto [kb_text, sources] = kb_block(kb.get(), *a.cfg, join(texts_of(near), " "));
    a.sources = sources;
    log("материалы: " + std::to_string(utf8::length(kb_text)) + " знаков из " + bracketed_list(distinct(sources)) +
        " за " + fixed((env_.clock->now() - t) * 1000, 0) + " мс");
    status(std::string("🤖 Спрашиваю модель…") + (sources.empty() ? "" : "  📚 с материалами"));
    const json messages = json::array({
        json{{"role", "system"}, {"content", PROMPT_OCR}},
        json{{"role", "user"}, {"content", kb_text + bank_hint + "Текст с экрана:\n" + listing}},
    });
    res = ask_model(a, messages);
  }

  std::vector<long long> ids = parse_line_ids(res.is_object() && res.contains("line_ids") ? res["line_ids"] : json());
  const bool multi = res.is_object() && res.contains("multi") && json_truthy(res["multi"]);
  const json answer = res.is_object() && res.contains("answer") ? res["answer"] : json();
  // Several ids contradict a reply that is not marked multi and names at most one answer, so one
  // is kept. For ids 4 and 5 the line matching the answer text wins; if neither matches, the first
  // id stays.
  if (ids.size() > 1 && !multi && as_list(answer).size() <= 1) {
    ScreenLines named;
    for (const auto& l : lines)
      if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) named.push_back(l);
    const ScreenLines best = find_answer_lines(named, answer);
    ids = {best.empty() ? ids.front() : static_cast<long long>(best.front().id)};
    log("модель отметила несколько строк, оставляю одну: [" + std::to_string(ids.front()) + "]");
  }
  // Walking the lines instead of the ids puts targets in screen order, takes a repeated id once
  // and ignores ids that fit no line.
  for (const auto& l : lines)
    if (std::find(ids.begin(), ids.end(), l.id) != ids.end()) a.targets.push_back(l);

  // Nothing is learned unless the answer was located, since the stored texts are those of the
  // target lines. A bank answer passes false: it is noted for F5 but not learned again.
  if (!a.targets.empty() && bank && a.cfg->flag("learn", true))
    remember(*bank, screen_question(shown, question_of(res)), a, !from_bank);
  return res;
}

// The model gets the picture itself; recognised lines serve the bank lookup, the search for
// materials and the placing of the highlight. Without an engine these fall away and the answer can
// still come from the model.
json Solver::solve_from_image(Attempt& a) {
  const std::string jpeg = vision_jpeg(a.cap.image);
  // Any difference in the encoded picture gives a new key, so the cache helps only when the
  // capture is identical.
  a.key = md5_hex(jpeg);
  ScreenLines lines;
  if (!a.engine.empty()) {
    status("🔎 Распознаю текст…");
    const double t = env_.clock->now();
    lines = read_lines(a.cap.image, *a.cfg, a.cap.ratio, a.engine);
    log("OCR: " + std::to_string(lines.size()) + " строк за " + fixed(env_.clock->now() - t, 2) + " с");
    lines = clean_lines(lines, exclude(), a.cap.monitor, a.cap.ratio);
  }
  a.lines = lines;

  const auto bank = this->bank();
  std::optional<json> bank_res;
  if (!lines.empty() && bank && a.cfg->flag("use_bank", true)) {
    const auto cur = cursor_line(lines, a.cap.monitor, a.cap.ratio, env_.pointer ? env_.pointer() : PointerPos{});
    // This mode looks at a fixed window around the cursor line, whatever lines_above/lines_below say.
    const ScreenLines window = cur ? lines_between(lines, std::max(0, cur->id - 12), cur->id + 20) : lines;
    const auto hit = bank->lookup(window, cur ? &*cur : nullptr);
    // A hit whose answer is not among the lines is dropped here; unlike the text path, this one
    // gives the model no hint.
    if (hit && hit->answer_lines) {
      // No line_ids are set, because this path finds its targets by comparing the answer text with
      // the lines.
      json r = json::object();
      r["question"] = hit->item.q;
      r["answer"] = texts_of(*hit->answer_lines);
      r["multi"] = hit->answer_lines->size() > 1;
      r["why"] = "⚡ из базы ответов (" + hit->item.src + ")";
      bank_res = r;
      log("⚡ ответ из базы (" + hit->item.src + "): «" + utf8::cut(hit->item.q, 60) + "» → " + bracketed_list(hit->answers));
    }
  }

  json res;
  const std::optional<Solved> solved = cached(a.key);
  // A bank answer takes precedence over a cached one, and its source list is empty because the
  // model was shown no materials for it.
  if (bank_res) {
    res = *bank_res;
    a.sources.clear();
  } else if (solved) {
    res = solved->first;
    a.sources = solved->second;
  } else {
    const auto kb = this->kb();
    auto [kb_text, sources] = kb_block(kb.get(), *a.cfg, join(texts_of(lines), " "));
    a.sources = sources;
    status(std::string("🤖 Отправляю картинку модели…") + (sources.empty() ? "" : "  📚 с материалами"));
    const json content = json::array({
        json{{"type", "text"}, {"text", kb_text + "Реши тест на скриншоте."}},
        json{{"type", "image_url"}, {"image_url", json{{"url", jpeg_data_url(jpeg)}}}},
    });
    const json messages = json::array({
        json{{"role", "system"}, {"content", PROMPT_VISION}},
        json{{"role", "user"}, {"content", content}},
    });
    res = ask_model(a, messages);
  }

  // The answer is located by its text, whichever source it came from. Without recognised lines the
  // targets stay empty and no highlight or click follows.
  if (!lines.empty()) a.targets = find_answer_lines(lines, res.is_object() && res.contains("answer") ? res["answer"] : json());
  const std::string question = question_of(res);
  // Learning needs a question to store the answer under, so a reply without one is shown but not
  // remembered.
  if (!a.targets.empty() && !bank_res && bank && a.cfg->flag("learn", true) && !question.empty())
    remember(*bank, screen_question(lines, question), a, true);
  return res;
}

// Works out everything the interface and the clicks need, posts the highlight and the answer, and
// clicks last. A failure while clicking therefore leaves the answer already delivered.
void Solver::post_result(Attempt& a, const json& res) {
  const json answer = res.is_object() && res.contains("answer") ? res["answer"] : json();
  const std::vector<std::string> answers = as_list(answer);
  const double secs = env_.clock->now() - a.t_all;
  log("итог: " + (answers.empty() ? std::string("?") : join(answers, "; ")) + " | подсветка строк: " +
      std::to_string(a.targets.size()) + " | всего " + fixed(secs, 1) + " с");
  AnswerMarks marks{a.cap.monitor, answer_boxes(a.targets, a.cap.monitor, a.cap.ratio)};
  AnswerInfo info = build_answer_info(res, a.sources, !marks.boxes.empty(), secs);
  // Clicking needs the setting, at least one located line and a way to click. If one is missing,
  // the solve ends with the highlight and the answer.
  const bool click = a.cfg->str("action", "highlight") == "click" && !marks.boxes.empty() && env_.pointer_facility;
  // Clicks use boxes of their own, aimed at the words of the line, while the highlight may cover a
  // wider area.
  const std::vector<DesktopBox> boxes = click ? click_targets(a.targets, a.cap.monitor, a.cap.ratio) : std::vector<DesktopBox>{};
  // marks is moved from here on, so the checks on its boxes have to stay above this line.
  q_->post_data("marks", std::move(marks));
  // Posted as a copy because clicking can take seconds. The same record follows again with clicked
  // set once the clicks are done.
  q_->post_data("answer", info);
  if (click) {
    auto m = env_.pointer_facility();
    click_boxes(*a.cfg, boxes, *m, *env_.clock, env_.uniform);
    info.clicked = true;
    q_->post_data("answer", std::move(info));
  }
}

// Takes back the last remembered answer from both the cache and the bank. Erasing the cache entry
// matters as much as the bank: otherwise solving the same screen again would return the rejected
// answer.
void Solver::mark_wrong() {
  const auto bank = this->bank();
  std::tuple<std::string, std::string, std::string> last;
  {
    std::lock_guard lk(cache_mu_);
    if (!last_ || !bank) {
      status("Нечего удалять: ещё не было ответа");
      return;
    }
    last = *last_;
    // With last_ cleared, a second press reports that there is nothing to remove instead of
    // repeating the removal.
    last_.reset();
    cache_.erase(std::get<2>(last));
  }
  const auto& [qq, aa, key] = last;
  // Runs after cache_mu_ is released, so work in the bank does not hold up the cache. The question
  // is the same text remember passed to learn, which is how the entry is found.
  const int n = bank->forget(qq);
  log("F5: удалил из запомненных (" + std::to_string(n) + ") «" + utf8::cut(qq, 60) + "» → «" + utf8::cut(aa, 60) + "»");
  status("🗑 Ответ «" + utf8::cut(aa, 50) +
         "» удалён из базы. Выберите верный вариант сами или нажмите F8 — модель решит заново.");
}

}  // namespace orvik
