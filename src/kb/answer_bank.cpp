/*
 * Fills, edits and saves the list of question-answer pairs and keeps the search index in step with
 * it. A pair goes from a parser through add_item, which derives its normal form and terms, into
 * items_, and the index refers to it by its position there. Appended pairs can therefore be
 * indexed in place, while an erasure shifts positions and forces a rebuild in ensure_index. mu_
 * guards both items and index; answer files are parsed before it is taken.
 */
#include "kb/answer_bank.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/log.h"
#include "app/paths.h"
#include "kb/answer_files.h"
#include "kb/bank_text.h"
#include "app/utf8.h"
#include "kb/terms.h"
#include "screen/text_ratio.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {
constexpr size_t kMinNorm = 8;  // shorter normalised questions are too vague to match
constexpr size_t kPairsForTwo = 4096;  // enough pairs to be worth a second thread

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error(std::strerror(errno));
  std::ostringstream ss;
  // Copying an empty file sets the failbit of ss, not of f, so an empty file yields an empty
  // string.
  ss << f.rdbuf();
  if (f.bad()) throw std::runtime_error("ошибка чтения");
  return std::move(ss).str();
}

bool ends_with(const std::string& s, std::string_view suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

answers::Parsed read_pairs(const std::string& path) {
  const std::string bytes = read_all(path);
  return ends_with(path, ".json") ? answers::parse_json(bytes) : answers::parse_txt(bytes);
}

void log_skipped(const answers::Parsed& p) {
  if (p.skipped)
    log("  пропущено записей: " + std::to_string(p.skipped) + " (не объекты или вопрос и ответ не тексты)");
}
}  // namespace

AnswerBank::AnswerBank(std::string learned_path) : learned_path_(std::move(learned_path)) {}

// Even an empty `folders` counts as given: load() then reads no user files instead of falling back
// to dirs().
AnswerBank::AnswerBank(std::string learned_path, std::vector<std::string> folders)
    : learned_path_(std::move(learned_path)), folders_(std::move(folders)) {}

std::vector<std::string> AnswerBank::dirs() {
  const Paths& p = paths();
  std::vector<std::string> out{p.app_dir};
  if (p.frozen && !p.bundle_dir.empty()) out.push_back(p.bundle_dir);
  return out;
}

// May append nothing, so a caller that needs the new position has to compare sizes.
void AnswerBank::add_item(std::vector<BankItem>& items, const std::string& q, const std::string& a,
                      const std::string& src) {
  // The question is decoded once; its normal form and its terms both come from that.
  const std::u32string q32 = utf8::decode(q);
  const std::u32string nq = bank_normalize(std::u32string_view(q32));
  // Counted in code points, not UTF-8 bytes: a normal form of 7 characters is dropped, one of 8 is
  // kept.
  if (nq.size() < kMinNorm) return;
  BankItem it{q, a, src, utf8::encode(nq), search_terms(std::u32string_view(q32))};
  // unique() removes only adjacent duplicates, hence the sort. A repeated term would put the item
  // twice in one posting list and raise its needed count.
  std::sort(it.terms.begin(), it.terms.end());
  it.terms.erase(std::unique(it.terms.begin(), it.terms.end()), it.terms.end());
  items.push_back(std::move(it));
}

// With two cores, 5000 pairs split into 2500 and 2500; 4095 pairs stay on this thread, as `half`
// is then the full size.
void AnswerBank::add_items(std::vector<BankItem>& items, const std::vector<answers::Pair>& pairs, const std::string& src) {
  // A big file is shared with a second thread, which makes the items of its second half.
  const size_t half = pairs.size() >= kPairsForTwo && std::thread::hardware_concurrency() > 1 ? pairs.size() / 2
                                                                                                : pairs.size();
  std::vector<BankItem> later;
  std::exception_ptr failed;
  {
    // Its destructor joins at the end of the block, also when the first half throws, so `later`
    // and `failed` outlive the thread and are read only after it ends.
    std::jthread second;
    if (half < pairs.size())
      second = std::jthread([&] {
        try {
          later.reserve(pairs.size() - half);
          for (size_t k = half; k < pairs.size(); ++k) add_item(later, pairs[k].q, pairs[k].a, src);
        } catch (...) {
          // An exception leaving a thread function would end the program, so it is carried to the
          // caller.
          failed = std::current_exception();
        }
      });
    items.reserve(items.size() + pairs.size());
    for (size_t k = 0; k < half; ++k) add_item(items, pairs[k].q, pairs[k].a, src);
  }
  if (failed) std::rethrow_exception(failed);
  // Appending the second half last keeps the file's order, which decides between equally good
  // matches.
  std::move(later.begin(), later.end(), std::back_inserter(items));
}

// The count is of pairs parsed, including those add_item drops as too short.
int AnswerBank::load_into(std::vector<BankItem>& items, const std::string& path, const std::string& src) {
  const auto parsed = read_pairs(path);
  add_items(items, parsed.pairs, src);
  log_skipped(parsed);
  return static_cast<int>(parsed.pairs.size());
}

int AnswerBank::load_file(const std::string& path, const std::string& src) {
  std::vector<BankItem> read;
  const int n = load_into(read, path, src);
  std::lock_guard lk(mu_);
  for (auto& it : read) {
    items_.push_back(std::move(it));
    // An invalid index is left alone here: the next ensure_index() covers the new items too.
    if (index_.valid) index_item(static_cast<uint32_t>(items_.size() - 1));
  }
  return n;
}

// Everything is gathered in `fresh` without the lock, so searches go on with the old items until
// the swap. A file that fails is logged and the others are still read.
AnswerBank& AnswerBank::load() {
  std::vector<BankItem> fresh;
  for (const auto& dir : folders_ ? *folders_ : dirs()) {
    for (const char* name : {"answers.txt", "answers.json"}) {
      const std::string path = path_join(dir, name);
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;
      try {
        const int n = load_into(fresh, path, SRC_USER);
        log(std::string("База ответов: ") + name + " — " + std::to_string(n) + " вопросов");
      } catch (const std::exception& e) {
        log("✗ не прочитал " + path + ": " + e.what());
      }
    }
  }
  std::error_code ec;
  if (!learned_path_.empty() && fs::exists(learned_path_, ec)) {
    try {
      const int n = load_into(fresh, learned_path_, SRC_LEARNED);
      log("База ответов: запомненных ответов модели — " + std::to_string(n));
    } catch (const std::exception& e) {
      log("✗ не прочитал " + learned_path_ + ": " + e.what());
    }
  }
  std::lock_guard lk(mu_);
  items_ = std::move(fresh);
  index_ = Index{};
  ensure_index();
  return *this;
}

void AnswerBank::ensure_index() const {
  if (index_.valid) return;
  index_.postings.clear();
  index_.code_text.clear();
  // Offsets start with 0 and gain one end per item: codes of 10 and 15 characters give 0, 10, 25,
  // so item i spans entries i to i+1.
  index_.code_at.assign(1, 0);
  index_.sigs.clear();
  index_.counts.clear();
  index_.word_hashes.clear();
  index_.word_at.assign(1, 0);
  index_.terms_needed.clear();
  index_.terms_left.clear();  // made again from the new needed counts
  index_.code_at.reserve(items_.size() + 1);
  index_.sigs.reserve(items_.size());
  index_.counts.reserve(items_.size());
  index_.word_at.reserve(items_.size() + 1);
  index_all_items();
  // Needs the counts of all items first, since it orders each item's symbols by their share of the
  // whole bank.
  index_all_symbols();
  // Set last: if a step above throws, the index stays invalid and the next call starts afresh.
  index_.valid = true;
}

void AnswerBank::learn(const std::string& q_in, const json& answers_in) {
  std::vector<std::string> answers;
  for (auto& a : as_list(answers_in)) answers.push_back(utf8::sanitize(a));
  const std::string q = utf8::sanitize(q_in);
  if (utf8::is_blank(utf8::decode(q)) || answers.empty()) return;
  const std::string nq = bank_normalize(q);
  std::lock_guard lk(mu_);
  const size_t before = items_.size();
  std::erase_if(items_, [&](const BankItem& it) { return it.src == SRC_LEARNED && it.nq == nq; });
  // The posting lists hold item positions, which the erasure has shifted.
  if (items_.size() != before) index_.valid = false;
  for (const auto& a : answers) {
    const size_t at = items_.size();
    add_item(items_, q, a, SRC_LEARNED);
    // The size check covers a question too short to be stored.
    if (index_.valid && items_.size() > at) index_item(static_cast<uint32_t>(at));
  }
  save_learned();
}

// The file is rewritten even when nothing matched and 0 is returned.
int AnswerBank::forget(const std::string& q) {
  const std::string nq = bank_normalize(utf8::sanitize(q));
  std::lock_guard lk(mu_);
  const size_t before = items_.size();
  std::erase_if(items_, [&](const BankItem& it) { return it.src == SRC_LEARNED && it.nq == nq; });
  const int removed = static_cast<int>(before - items_.size());
  if (removed) index_.valid = false;
  save_learned();
  return removed;
}

// A failed write is logged, not thrown, so the change made by learn() or forget() still holds in
// memory.
void AnswerBank::save_learned() {
  std::vector<answers::Pair> pairs;
  for (const auto& it : items_)
    if (it.src == SRC_LEARNED) pairs.push_back({it.q, it.a});
  try {
    write_file_atomic(learned_path_, answers::dump_learned(pairs), 0600);
  } catch (const std::exception& e) {
    log("✗ не сохранил " + learned_path_ + ": " + e.what());
  }
}

std::vector<BankItem> AnswerBank::items() const {
  std::lock_guard lk(mu_);
  return items_;
}

size_t AnswerBank::size() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

}  // namespace orvik
