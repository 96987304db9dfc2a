// text_ratio against Python's difflib on the same pairs, in one run: the pairs go to a python3
// child that times difflib.SequenceMatcher(None, a, b).ratio() over all of them; the benchmark
// times text_ratio over the same pairs and reports the speed-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <ctime>

#include "app/config.h"
#include "screen/run_program.h"
#include "screen/text_ratio.h"
#include "app/utf8.h"

namespace {

using Pairs = std::vector<std::pair<std::u32string, std::u32string>>;

// Appends whole words, each followed by a blank, until the text is long enough, then cuts it to
// exactly n_chars, so the last word may be broken off.
std::u32string random_words(std::mt19937& rng, size_t n_chars) {
  static const std::u32string letters = U"абвгдежзиклмнопрстуфхцчшщыэюяabcdefghijklmnoprstuvwxyz";
  std::u32string s;
  while (s.size() < n_chars) {
    // Word lengths run from 2 to 10 letters.
    const size_t len = 2 + rng() % 9;
    for (size_t i = 0; i < len; ++i) s.push_back(letters[rng() % letters.size()]);
    s.push_back(U' ');
  }
  s.resize(n_chars);
  return s;
}

// What the program compares: answers against screen lines, bank questions against the listing,
// and long second texts padded with blanks (recognised layout).
Pairs make_pairs() {
  // A fixed seed gives the same pairs on each run of a build, so its results can be compared.
  std::mt19937 rng(42);
  Pairs p;
  for (int k = 0; k < 600; ++k) {
    const std::u32string line = random_words(rng, 10 + rng() % 70);
    // The answer is the first 40 to 90 percent of the line: with 25 characters and a factor of 7,
    // 25 * 7 / 10 keeps 17.
    std::u32string answer = line.substr(0, std::max<size_t>(3, line.size() * (4 + rng() % 6) / 10));
    if (rng() % 2) answer[rng() % answer.size()] = U'о';
    p.emplace_back(answer, line);
  }
  for (int k = 0; k < 200; ++k) {
    const std::u32string q = random_words(rng, 60 + rng() % 140);
    std::u32string q2 = q;
    // Positions may repeat or already hold this letter, so at most 8 characters differ and the
    // length stays the same.
    for (int e = 0; e < 8; ++e) q2[rng() % q2.size()] = U'е';
    p.emplace_back(q2, q);
  }
  for (int k = 0; k < 100; ++k) {
    std::u32string b = random_words(rng, 60);
    // The blanks take the second text to at least 260 characters. From 200 on, difflib's default
    // heuristic leaves very frequent characters out of its index; the two groups above stay below
    // that length.
    b.insert(rng() % b.size(), std::u32string(200 + rng() % 200, U' '));
    // The start is at most 39, so a full 40 characters always remain. With blanks inserted at 10
    // and a start of 5, the piece is 5 characters of text and 35 blanks.
    p.emplace_back(b.substr(rng() % 40, 40), b);
  }
  return p;
}

struct PyTimes {
  double wall = 0, cpu = 0;  // seconds per pass, best of 5
};

// Counts the calling thread alone, and only the difference between two calls means anything.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Hands the pairs over as UTF-8 JSON next to a small script, in a directory named after the
// process id so that parallel runs stay apart. The two minima are taken separately and may come
// from different passes.
PyTimes difflib_seconds_per_pass(const Pairs& pairs) {
  const auto dir = std::filesystem::temp_directory_path() / ("bench_text_ratio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  orvik::json arr = orvik::json::array();
  for (const auto& [a, b] : pairs) arr.push_back(orvik::json::array({orvik::utf8::encode(a), orvik::utf8::encode(b)}));
  std::ofstream(dir / "pairs.json") << arr.dump();
  std::ofstream(dir / "time.py") << "import sys, json, time, difflib\n"
                                    "pairs = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                    "wall, cpu = [], []\n"
                                    "for _ in range(5):\n"
                                    "    t, c = time.perf_counter(), time.process_time()\n"
                                    "    for a, b in pairs: difflib.SequenceMatcher(None, a, b).ratio()\n"
                                    "    wall.append(time.perf_counter() - t); cpu.append(time.process_time() - c)\n"
                                    "print(min(wall), min(cpu))\n";
  const auto r = orvik::run_program({"python3", (dir / "time.py").string(), (dir / "pairs.json").string()});
  // Removed before the status check, so a failed run leaves no files behind either.
  std::filesystem::remove_all(dir);
  if (r.status != 0) {
    std::fprintf(stderr, "python3 failed: %s\n", r.err.c_str());
    // Zero times make both speed-up counters come out as 0.
    return {};
  }
  PyTimes t;
  std::sscanf(r.out.c_str(), "%lf %lf", &t.wall, &t.cpu);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const Pairs pairs = make_pairs();
  const PyTimes py = difflib_seconds_per_pass(pairs);
  // The lambda holds pairs and py by reference; both live in main until the benchmarks have run.
  benchmark::RegisterBenchmark("text_ratio_all_pairs", [&](benchmark::State& st) {
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_seconds();
    for (auto _ : st) {
      // One iteration is a full pass over the pairs, the same unit as the child's times.
      for (const auto& [a, b] : pairs) sink += orvik::text_ratio(a, b);
      benchmark::DoNotOptimize(sink);
    }
    const double n = static_cast<double>(st.iterations());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
    const double cpu = (thread_cpu_seconds() - c0) / n;
    st.counters["pairs"] = static_cast<double>(pairs.size());
    st.counters["difflib_cpu_ms"] = py.cpu * 1e3;
    // Our mean pass is set against difflib's best one: 500 ms against 5 ms would show 100.
    st.counters["speedup_cpu_x"] = py.cpu / cpu;
    st.counters["speedup_wall_x"] = py.wall / wall;
  })->Unit(benchmark::kMillisecond)->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stdout, "difflib: %.1f ms wall, %.1f ms CPU per pass over %zu pairs (best of 5)\n", py.wall * 1e3,
               py.cpu * 1e3, pairs.size());
  return 0;
}
