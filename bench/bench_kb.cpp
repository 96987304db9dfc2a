// Speed of the knowledge code at sizes well beyond a real course: 20 MB of course materials, and a
// bank of 100 000 pairs looked up on a screen of 300 lines. Goals: index built in 2 s, a search in
// 5 ms, a lookup in 20 ms, a bank load in 1 s (medians).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <random>

#include "kb/answer_bank.h"
#include "kb/answer_files.h"
#include "kb/knowledge.h"

namespace fs = std::filesystem;
using namespace orvik;

namespace {

// Text as a course or a question bank has it: about a third of the words are function words; the
// content words follow Zipf's law over a vocabulary of 30 000 (management words at the head, made-up
// words after them), flattened at the very top as content vocabularies are.
class Words {
 public:
  explicit Words(unsigned seed) : rng_(seed) {
    const char* real[] = {"управление", "менеджмент", "организация", "планирование", "мотивация", "контроль",
                          "руководитель", "персонал", "стратегия", "структура", "решение", "коммуникация",
                          "конфликт", "группа", "лидерство", "потребности", "факторы", "функции", "цели",
                          "ресурсы", "анализ", "среда", "изменения", "сопротивление", "полномочия", "бюджет"};
    for (const char* w : real) words_.push_back(w);
    const char* syl[] = {"ка", "ро", "ми", "ст", "ва", "ле", "ни", "то", "пра", "ком", "ор", "ге", "за", "ций",
                         "ност", "ель", "ди", "бу", "жи", "фо", "ра", "ту", "ше", "ян", "ол", "ус", "пе", "хи"};
    std::uniform_int_distribution<int> n(2, 5), s(0, 27);
    while (words_.size() < 30000) {
      std::string w;
      for (int i = n(rng_); i > 0; --i) w += syl[s(rng_)];
      words_.push_back(w);
    }
    double total = 0;
    for (size_t r = 0; r < words_.size(); ++r) cdf_.push_back(total += 1.0 / static_cast<double>(r + 50));
  }
  const std::string& pick() {
    static const std::vector<std::string> function = {"и", "в", "на", "что", "как", "для", "по", "из", "от", "это", "к", "с"};
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < 0.33)
      return function[std::uniform_int_distribution<size_t>(0, function.size() - 1)(rng_)];
    const double u = std::uniform_real_distribution<double>(0, cdf_.back())(rng_);
    const auto i = static_cast<size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
    return words_[std::min(i, words_.size() - 1)];
  }
  std::string sentence(int lo, int hi) {
    std::string s;
    for (int i = std::uniform_int_distribution<int>(lo, hi)(rng_); i > 0; --i) s += (s.empty() ? "" : " ") + pick();
    return s;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
  std::vector<double> cdf_;
};

std::string temp_dir(const char* tag) {
  std::string t = (fs::temp_directory_path() / (std::string("orvik-bench-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(t.data())) std::abort();
  return t;
}

// 20 MB of lectures and slide decks.
const std::string& materials_dir() {
  static const std::string dir = [] {
    const std::string d = temp_dir("kb");
    Words w(1);
    size_t total = 0;
    for (int f = 0; total < 20u * 1024 * 1024; ++f) {
      std::string text;
      const bool slides = f % 3 == 0;
      for (int p = 0; text.size() < 512 * 1024; ++p) {
        if (slides && p % 4 == 0) text += "## Слайд " + std::to_string(p / 4 + 1) + "\n" + w.sentence(3, 6) + "\n";
        for (int k = std::uniform_int_distribution<int>(2, 8)(w.rng()); k > 0; --k) text += w.sentence(6, 20) + ". ";
        text += slides ? "\n" : "\n\n";
      }
      total += text.size();
      std::ofstream(d + "/" + std::to_string(f) + (slides ? " Слайды.md" : " Лекция.txt")) << text;
    }
    return d;
  }();
  return dir;
}

const Knowledge& knowledge() {
  static const Knowledge kb = [] {
    Knowledge k;
    k.load({materials_dir()});
    return k;
  }();
  return kb;
}

void BM_KnowledgeLoad(benchmark::State& state) {
  const std::string dir = materials_dir();
  size_t chunks = 0;
  for (auto _ : state) {
    Knowledge kb;
    kb.load({dir});
    chunks = kb.chunks.size();
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_KnowledgeLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_KnowledgeSearch(benchmark::State& state) {
  const Knowledge& kb = knowledge();
  Words w(7);
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back(w.sentence(20, 60));  // a question with its options
  size_t i = 0, found = 0;
  for (auto _ : state) found += kb.search(queries[i++ % queries.size()]).size();
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_KnowledgeSearch)->Unit(benchmark::kMillisecond)->Repetitions(5);

// A bank of 100 000 pairs and a screen of 300 lines holding two known questions with their answers.
struct BankFixture {
  std::string dir;
  std::vector<ScreenLine> lines;    // holds two known questions
  std::vector<ScreenLine> unknown;  // holds none: every candidate is tried to the end
  ScreenLine cur;
  BankFixture() {
    dir = temp_dir("bank");
    Words w(3);
    std::vector<answers::Pair> pairs;
    for (int i = 0; i < 100000; ++i) pairs.push_back({w.sentence(6, 14) + "?", w.sentence(1, 4)});
    std::ofstream(dir + "/answers.json") << answers::dump_learned(pairs);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(w.sentence(4, 12));
    texts[120] = "5. " + pairs[4242].q;
    texts[123] = "в) " + pairs[4242].a;
    texts[250] = pairs[777].q;
    texts[251] = "а) " + pairs[777].a;
    for (size_t i = 0; i < texts.size(); ++i) {
      ScreenLine l;
      l.id = static_cast<int>(i);
      l.text = texts[i];
      lines.push_back(l);
    }
    cur.id = 130;
    for (int i = 0; i < 300; ++i) {
      ScreenLine l;
      l.id = i;
      l.text = w.sentence(4, 12);
      unknown.push_back(l);
    }
  }
};
BankFixture& bank_fixture() {
  static BankFixture f;
  return f;
}

void BM_BankLoad(benchmark::State& state) {
  auto& f = bank_fixture();
  const int saved = ::dup(1);  // the load logs what it read; keep the report clean
  std::FILE* null = std::fopen("/dev/null", "w");
  size_t n = 0;
  for (auto _ : state) {
    ::dup2(fileno(null), 1);
    AnswerBank bank(f.dir + "/learned.json", {f.dir});
    bank.load();
    ::dup2(saved, 1);
    n = bank.size();
  }
  std::fclose(null);
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_BankLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

AnswerBank& loaded_bank() {
  static AnswerBank* bank = [] {
    auto& f = bank_fixture();
    const int saved = ::dup(1);
    std::FILE* null = std::fopen("/dev/null", "w");
    ::dup2(fileno(null), 1);
    auto* b = new AnswerBank(f.dir + "/learned.json", {f.dir});
    b->load();
    ::dup2(saved, 1);
    std::fclose(null);
    return b;
  }();
  return *bank;
}

void BM_BankLookup(benchmark::State& state) {
  auto& f = bank_fixture();
  AnswerBank& bank = loaded_bank();
  int line = -1;
  for (auto _ : state) {
    const auto hit = bank.lookup(f.lines, &f.cur);
    line = hit ? hit->line.id : -1;
  }
  if (line != 120) state.SkipWithError("the known question was not found");
}
BENCHMARK(BM_BankLookup)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BankLookupUnknown(benchmark::State& state) {
  auto& f = bank_fixture();
  AnswerBank& bank = loaded_bank();
  bool found = false;
  for (auto _ : state) found = bank.lookup(f.unknown, &f.cur).has_value();
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_BankLookupUnknown)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
