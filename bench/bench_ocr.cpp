// Recognition of a 1920x1080 test screen: our step (Lanczos x2 on two threads, the Tesseract
// library inside the program, one OpenMP thread) and the headless `ocr` command against the plain
// `tesseract` command on the same enlarged image, plus the variants of the program path (image
// format through stdin, the thread limit).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "screen/resample.h"
#include "screen/run_program.h"
#include "screen/tesseract.h"
#include "screen/tsv_lines.h"
#include "support/page_corpus.h"

namespace {

struct Fixture {
  QImage screen, big;
  std::string png_path, png_bytes, ppm_bytes;
};
orvik::Config g_cfg;

Fixture& fx() {
  static Fixture f = [] {
    Fixture x;
    x.screen = orvik::test::exam_screen();
    x.big = orvik::resize_lanczos(x.screen, 3840, 2160);
    // A capture carries no resolution, so Tesseract estimates it; the file must not claim one either.
    x.big.setDotsPerMeterX(0);
    x.big.setDotsPerMeterY(0);
    x.png_path = (std::filesystem::temp_directory_path() / ("bench_ocr_" + std::to_string(::getpid()) + ".png")).string();
    x.big.save(QString::fromStdString(x.png_path), "PNG");
    QByteArray ba;
    QBuffer buf(&ba);
    buf.open(QIODevice::WriteOnly);
    x.big.save(&buf, "PNG");
    x.png_bytes.assign(ba.constData(), static_cast<size_t>(ba.size()));
    x.ppm_bytes = orvik::encode_ppm(x.big);
    return x;
  }();
  return f;
}

std::string tess(const std::string& input_name, const std::string& data, const std::map<std::string, std::string>& env) {
  const auto r = orvik::run_program({"tesseract", input_name, "stdout", "-l", "rus+eng", "tsv"}, data, env, 600);
  if (r.status != 0) std::fprintf(stderr, "tesseract failed: %s\n", r.err.c_str());
  return r.out;
}

// The share of a recognition spent after its first reading: looking for unread text, and reading
// the places found again.
void second_look_counters(benchmark::State& st, const std::vector<orvik::SecondLookStats>& runs) {
  double first = 0, look = 0, again = 0, places = 0, with_places = 0, in_parts = 0;
  for (const auto& s : runs) {
    if (s.split) ++in_parts;
    first += s.first_seconds;
    look += s.look_seconds;
    again += s.again_seconds;
    places += static_cast<double>(s.places);
    if (s.places) ++with_places;
  }
  const double n = runs.empty() ? 1.0 : static_cast<double>(runs.size());
  // The share of readings made by two engines, one part of the page each.
  st.counters["in_two_parts"] = in_parts / n;
  st.counters["places_read_again"] = places / n;
  st.counters["look_ms"] = 1000 * look / n;
  st.counters["again_ms"] = 1000 * again / n;
  // What the second reading costs on a page that needs it.
  st.counters["again_ms_when_run"] = with_places ? 1000 * again / with_places : 0;
  // The first reading stage by stage (ms per page): on a page read in parts, each engine's analysis
  // and words, the lower engine's wait for its engine and the upper one's wait for the lower part.
  orvik::ReadingTimes sum;
  double split = 0;
  for (const auto& s : runs) {
    sum.analysis += s.times.analysis;
    sum.words += s.times.words;
    sum.lower_wait += s.times.lower_wait;
    sum.lower_analysis += s.times.lower_analysis;
    sum.lower_words += s.times.lower_words;
    sum.waited_for_lower += s.times.waited_for_lower;
    split += s.split_seconds;
  }
  st.counters["split_ms"] = 1000 * split / n;
  st.counters["upper_analysis_ms"] = 1000 * sum.analysis / n;
  st.counters["upper_words_ms"] = 1000 * sum.words / n;
  st.counters["lower_wait_ms"] = 1000 * sum.lower_wait / n;
  st.counters["lower_analysis_ms"] = 1000 * sum.lower_analysis / n;
  st.counters["lower_words_ms"] = 1000 * sum.lower_words / n;
  st.counters["upper_waits_ms"] = 1000 * sum.waited_for_lower / n;
  // Goal on a page whose text was all read at first: at most 0.15.
  st.counters["extra_share"] = first > 0 ? (look + again) / first : 0;
}

// The recognition step of a solve: enlarge, hand over, read the table, build lines. This screen's
// text is all read at first: what comes after the first reading is the looking alone.
void BM_ocr_lines(benchmark::State& st) {
  auto& f = fx();
  size_t lines = 0;
  std::vector<orvik::SecondLookStats> runs;
  for (auto _ : st) {
    lines = orvik::ocr_lines(f.screen, g_cfg, 1.0).size();
    runs.push_back(orvik::last_second_look());
  }
  st.counters["lines"] = static_cast<double>(lines);
  second_look_counters(st, runs);
}
// The browser-rendered test pages (tests/data/pages): pages where the first reading loses options
// and they are read again.
void BM_ocr_lines_test_pages(benchmark::State& st) {
  const auto& pages = orvik::test::page_corpus();
  std::vector<orvik::SecondLookStats> runs;
  for (auto _ : st)
    for (const auto& p : pages) {
      benchmark::DoNotOptimize(orvik::ocr_lines(p.image, g_cfg, p.zoom).size());
      runs.push_back(orvik::last_second_look());
    }
  st.counters["pages"] = static_cast<double>(pages.size());
  second_look_counters(st, runs);
}
// The plain command on the enlarged image file, default environment.
void BM_tesseract_plain(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(tess(f.png_path, "", {}));
}
// Variants behind the choices: image format through stdin, and the OpenMP thread limit.
void BM_stdin_png_omp1(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(tess("stdin", f.png_bytes, {{"OMP_THREAD_LIMIT", "1"}}));
}
void BM_stdin_ppm_omp1(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(tess("stdin", f.ppm_bytes, {{"OMP_THREAD_LIMIT", "1"}}));
}
void BM_stdin_ppm_omp2(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(tess("stdin", f.ppm_bytes, {{"OMP_THREAD_LIMIT", "2"}}));
}
void BM_stdin_ppm_default(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(tess("stdin", f.ppm_bytes, {}));
}
void BM_stdin_png_fast_omp1(benchmark::State& st) {
  auto& f = fx();
  const std::string png = orvik::encode_png(f.big);
  for (auto _ : st) benchmark::DoNotOptimize(tess("stdin", png, {{"OMP_THREAD_LIMIT", "1"}}));
}
void BM_png_encode_default(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) {
    QByteArray ba;
    QBuffer buf(&ba);
    buf.open(QIODevice::WriteOnly);
    f.big.save(&buf, "PNG");
    benchmark::DoNotOptimize(ba.size());
  }
}
void BM_png_encode_fast(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(orvik::encode_png(f.big).size());
}
// The headless `orvik-solver ocr` of the screen, a whole process, against the plain command on the
// enlarged image with its default environment and with OMP_THREAD_LIMIT=1, run in turn in every
// iteration: the counters are the ratios (goals: at most 0.30 and 0.60).
void BM_ocr_command_ratio(benchmark::State& st) {
  auto& f = fx();
  const auto home = std::filesystem::temp_directory_path() / ("bench_ocr_home_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const std::string screen = (home / "screen.png").string();
  f.screen.save(QString::fromStdString(screen), "PNG");
  const std::map<std::string, std::string> env = {{"ORVIK_SOLVER_HOME", home.string()}};
  auto seconds = [](const std::function<void()>& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double ours = 0, plain = 0, plain1 = 0;
  for (auto _ : st) {
    ours += seconds([&] {
      const auto r = orvik::run_program({ORVIK_BINARY, "ocr", "--image", screen}, "", env, 600);
      if (r.status != 0) st.SkipWithError("orvik-solver ocr failed");
    });
    plain += seconds([&] { benchmark::DoNotOptimize(tess(f.png_path, "", {})); });
    plain1 += seconds([&] { benchmark::DoNotOptimize(tess(f.png_path, "", {{"OMP_THREAD_LIMIT", "1"}})); });
  }
  st.counters["vs_plain"] = ours / plain;
  st.counters["vs_plain_omp1"] = ours / plain1;
  std::filesystem::remove_all(home);
}
void BM_lanczos_x2(benchmark::State& st) {
  auto& f = fx();
  for (auto _ : st) benchmark::DoNotOptimize(orvik::resize_lanczos(f.screen, 3840, 2160).constBits());
}

BENCHMARK(BM_ocr_lines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ocr_lines_test_pages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ocr_command_ratio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_tesseract_plain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_stdin_png_omp1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_stdin_ppm_omp1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_stdin_ppm_omp2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_stdin_ppm_default)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_stdin_png_fast_omp1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_png_encode_default)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_png_encode_fast)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_lanczos_x2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  char name[] = "bench_ocr";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  auto& f = fx();
  // Neither the thread limit nor the way the image travels may change what Tesseract reads.
  const bool same = orvik::tesseract_tsv(f.big, "rus+eng") == tess(f.png_path, "", {});
  std::fprintf(stderr, "our table equals the plain command's table: %s\n", same ? "yes" : "NO");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(f.png_path);
  return 0;
}
