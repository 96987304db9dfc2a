// A whole `orvik-solver solve` on a 1920×1080 test screen with an instant local model server,
// against the plain `tesseract` command (default environment) on the same enlarged image.
// Everything but recognition should cost almost nothing: goal 0.45× of the plain command or less.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/clock.h"
#include "app/config.h"
#include "app/paths.h"
#include "app/ui_queue.h"
#include "solve/answer.h"
#include "solve/solver.h"
#include "screen/resample.h"
#include "support/model_server.h"
#include "support/page_corpus.h"
#include "support/process.h"
#include "support/quiz.h"
#include "support/temp_dir.h"

using namespace orvik;
using namespace orvik::test;

namespace {

struct Fixture {
  TempDir home;
  ModelServer server;
  std::string screen_png, enlarged_png;
  Fixture() {
    const QImage img = column_beside_screen();
    screen_png = home.file("screen.png");
    img.save(QString::fromStdString(screen_png));
    enlarged_png = home.file("enlarged.png");
    resize_lanczos(img, img.width() * 2, img.height() * 2).save(QString::fromStdString(enlarged_png));
    server.set_answer_fn([](const Request& r) { return model_reply_for(r, Quiz{}); });
    write_file(home.file("config.json"),
               json{{"provider", "custom"}, {"api_base", server.url("/v1")}, {"api_type", "chat"}, {"retries", 0},
                    {"use_knowledge", false}, {"use_bank", false}, {"learn", false}}
                   .dump());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OrvikSolve(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto r = run_process({app_binary(), "solve", "--image", f.screen_png, "--pointer", "100,70"},
                               {{"ORVIK_SOLVER_HOME", f.home.path()}}, 300);
    if (r.status != 0) state.SkipWithError(("solve failed: " + r.out).c_str());
  }
}

void BM_PlainTesseract(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto r = run_process({"tesseract", f.enlarged_png, "-", "-l", "rus+eng", "tsv"}, {}, 300);
    if (r.status != 0) state.SkipWithError("tesseract failed");
  }
}

// A warm solve inside the running program: the solver already loaded (recognition engine, bank),
// from the solve event to the answer event, with the instant model; against the plain command with
// its default environment in every iteration. The counter is the ratio (goal: at most 0.15).
// The bench stands in for the interface thread's highlight: the previous answer's marks are shown,
// then go (their auto-hide) a little before the next hotkey, as when the user reads on to the next
// question. `vs_plain_highlight_up` times a solve started while they still show, which waits for
// them to go.
void BM_WarmSolveRatio(benchmark::State& st) {
  auto& f = fixture();
  ::setenv("ORVIK_SOLVER_HOME", f.home.path().c_str(), 1);
  init_paths();
  const QImage screen(QString::fromStdString(f.screen_png));
  auto queue = std::make_shared<UiQueue>();
  SolverEnv env;
  env.grab = [&](long long) {
    Capture c;
    c.image = screen.convertToFormat(QImage::Format_RGB888);
    c.monitor = Monitor{0, 0, screen.width(), screen.height()};
    c.ratio = 1.0;
    return c;
  };
  env.pointer = [] { return PointerPos(std::make_pair(100.0, 70.0)); };
  env.start_loader = false;
  auto presence = std::make_shared<HighlightPresence>();
  env.highlight = presence;
  Solver solver(load_cfg(), queue, env);
  solver.load_knowledge();
  solver.solve_now();  // the first solve after start-up is not a warm one
  while (queue->try_take()) {
  }
  auto seconds = [](const std::function<void()>& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // The events of a solve, as the interface thread takes them: its marks are shown.
  const auto take_answer = [&] {
    bool answered = false;
    while (auto ev = queue->try_take()) {
      answered = answered || ev->as<AnswerInfo>() != nullptr;
      if (ev->as<AnswerMarks>()) presence->shown();
    }
    if (!answered) st.SkipWithError("no answer event");
  };
  double ours = 0, up = 0, plain = 0;
  for (auto _ : st) {
    presence->gone(steady_clock().now());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ours += seconds([&] { solver.solve_now(); });
    take_answer();
    up += seconds([&] { solver.solve_now(); });
    take_answer();
    plain += seconds([&] {
      if (run_process({"tesseract", f.enlarged_png, "-", "-l", "rus+eng", "tsv"}, {}, 300).status != 0)
        st.SkipWithError("tesseract failed");
    });
  }
  st.counters["vs_plain"] = ours / plain;
  st.counters["vs_plain_highlight_up"] = up / plain;
  st.counters["solve_s"] = ours / static_cast<double>(st.iterations());
}

}  // namespace

BENCHMARK(BM_WarmSolveRatio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OrvikSolve)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainTesseract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
