#pragma once
// The solver: one solve at a time on a worker thread, from the screen capture to the posted
// answer, through the answer bank, the cache of solved screens, or the model.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/config.h"
#include "app/highlight_presence.h"
#include "app/ui_queue.h"
#include "screen/capture.h"
#include "screen/line_geometry.h"
#include "solve/pointer.h"

namespace orvik {

class Knowledge;
class AnswerBank;

// What the solver needs from the desktop. The defaults use the session's desktop; tests and the
// headless command pass their own.
struct SolverEnv {
  std::function<Capture(long long monitor)> grab;                       // the screen
  std::function<PointerPos()> pointer;                                  // the pointer, for the cursor line
  std::function<std::unique_ptr<PointerControl>()> pointer_facility;   // for clicks; empty: never click
  Clock* clock = nullptr;                                               // pauses; steady_clock() when null
  Uniform uniform;                                                      // click randomness; default when empty
  bool start_loader = true;                                             // load kb and bank on a thread
  // Told by the interface thread when its highlight windows come and go; null: the highlight is
  // not known, and every capture waits as if it had just gone.
  std::shared_ptr<const HighlightPresence> highlight;
};
SolverEnv desktop_solver_env(std::shared_ptr<Desktop> desktop);

class Solver {
 public:
  Solver(ConfigPtr cfg, UiQueuePtr q, SolverEnv env = desktop_solver_env(make_desktop()));
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Starts a solve on a worker thread unless one is running ("⏳ Уже решаю…"). Interface thread.
  void run();
  // Retracts the last learned answer and its cache entry. Interface thread.
  void mark_wrong();
  // Posts (status, text).
  void status(const std::string& text) const;

  // The program's own window rectangles, replaced whole by the interface thread on every tick.
  void set_exclude(RectList rects);
  std::shared_ptr<const RectList> exclude() const;

  bool busy() const { return busy_.load(); }
  std::shared_ptr<const Knowledge> kb() const;
  std::shared_ptr<AnswerBank> bank() const;

  // The loader's body: course materials, then the answer bank. Run on the loader thread, or
  // directly by the headless command.
  void load_knowledge();
  // One whole solve on the calling thread (the worker's body without the busy hand-over).
  void solve_now();

  // Cache and last answer, for tests and the settings panel.
  size_t cache_size() const;
  std::optional<std::tuple<std::string, std::string, std::string>> last() const;

 private:
  struct Attempt;
  void solve_guarded();
  void solve_attempt(bool allow_vision_fallback);
  json solve_from_text(Attempt& a);
  json solve_from_image(Attempt& a);
  void post_result(Attempt& a, const json& res);

  // The steps both modes share. A solved screen: the model's result and the course files used.
  using Solved = std::pair<json, std::vector<std::string>>;
  std::optional<Solved> cached(const std::string& key) const;
  // Asks the model and keeps its parsed result for this screen (a.key).
  json ask_model(Attempt& a, const json& messages);
  // Records the answer lines as the last answer (for F5) and, when `learn`, in the answer bank.
  void remember(AnswerBank& bank, const std::string& qtext, const Attempt& a, bool learn);

  // Runs `body` on a detached thread that the destructor waits for (see ~Solver).
  void spawn_worker(std::function<void()> body);

  ConfigPtr cfg_;
  UiQueuePtr q_;
  SolverEnv env_;
  std::atomic<bool> busy_{false};

  std::mutex threads_mu_;
  std::condition_variable threads_cv_;
  int threads_ = 0;  // loader and worker threads still using this solver

  mutable std::mutex cache_mu_;
  std::map<std::string, Solved> cache_;
  std::optional<std::tuple<std::string, std::string, std::string>> last_;  // question, answers, key

  mutable std::mutex exclude_mu_;
  std::shared_ptr<const RectList> exclude_ = std::make_shared<RectList>();

  mutable std::mutex kb_mu_;
  std::shared_ptr<const Knowledge> kb_;
  std::shared_ptr<AnswerBank> bank_;
};

}  // namespace orvik
