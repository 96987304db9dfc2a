// The answer bank's lookup on any screen lines and any stored questions: it never fails, and it
// finds what comparing every stored question with every window of one to three lines finds. The
// input is lines: one starting with "?" is a stored question (its answer "а"), the others are the
// screen's lines, numbered in order, with the pointer on the middle one.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/paths.h"
#include "fuzz_util.h"
#include "kb/answer_bank.h"
#include "kb/answer_files.h"
#include "support/plain_bank_lookup.h"

namespace {

std::string g_home;
void remove_home() { std::filesystem::remove_all(g_home); }

// The program folder of the run, made once and removed at exit: the bank's answer file goes
// there, and its log.
const std::string& home() {
  static const std::string dir = [] {
    char path[] = "/tmp/orvik-fuzz-bank-XXXXXX";
    if (!::mkdtemp(path)) std::abort();
    g_home = path;
    std::atexit(remove_home);
    ::setenv("ORVIK_SOLVER_HOME", path, 1);
    ::setenv("ORVIK_SOLVER_BUNDLE", "", 1);
    orvik::init_paths();
    orvik::set_log_console_fd(-1);
    return std::string(path);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = home();
  const std::string text = fuzz::text(data, size);
  std::vector<orvik::answers::Pair> pairs;
  std::vector<orvik::ScreenLine> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] == '?') {
      pairs.push_back({line.substr(1), "а"});
    } else {
      orvik::ScreenLine l;
      l.id = static_cast<int>(lines.size());
      l.text = line;
      lines.push_back(l);
    }
    at = end + 1;
  }
  if (pairs.size() > 64 || lines.size() > 64) return 0;  // keeps each run short
  std::ofstream(dir + "/answers.json", std::ios::trunc) << orvik::answers::dump_learned(pairs);
  orvik::AnswerBank bank(dir + "/learned.json", {dir});
  bank.load();
  const orvik::ScreenLine* cur = lines.empty() ? nullptr : &lines[lines.size() / 2];
  const auto items = bank.items();
  const orvik::Plain want = orvik::plain_lookup(items, lines, cur);
  const auto got = bank.lookup(lines, cur);
  if (got.has_value() != want.found) std::abort();
  if (got && (got->item.q != items[want.item].q || got->item.a != items[want.item].a ||
              got->item.src != items[want.item].src || got->line.id != lines[want.line].id))
    std::abort();
  return 0;
}
