#pragma once
// The answer bank: question-answer pairs from the user's answer files and the pairs learned from
// the model's earlier answers. It finds a known question among the lines on screen even when the
// recognised text differs a little from the stored one, and the stored answers among the lines
// below it.
//
// Threads: loaded on the knowledge loader thread, searched and taught by the solve worker, told to
// forget on the interface thread. One lock of the bank guards the items, the search index and the
// writing of learned.json.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/config.h"
#include "kb/answer_files.h"
#include "kb/terms.h"
#include "kb/screen_line_compat.h"

namespace orvik {

inline constexpr const char* SRC_USER = "ваша база";
inline constexpr const char* SRC_LEARNED = "запомнено";

struct BankItem {
  std::string q;                   // the question as stored
  std::string a;                   // one answer (several answers: one item each)
  std::string src;                 // SRC_USER or SRC_LEARNED
  std::string nq;                  // bank_normalize(q), at least 8 characters
  std::vector<std::string> terms;  // the set of search_terms(q): distinct, sorted
};

struct BankHit {
  BankItem item;                                   // the matched pair
  ScreenLine line;                                 // first line of the question on screen
  std::optional<std::vector<ScreenLine>> answer_lines;  // absent when a stored answer is not on screen
  std::vector<std::string> answers;                // every stored answer of the question
};

class AnswerBank {
 public:
  // Answer files are read from `dirs()`; learned pairs live in `learned_path`.
  explicit AnswerBank(std::string learned_path);
  // For tests and tools: answer files from `folders` instead.
  AnswerBank(std::string learned_path, std::vector<std::string> folders);

  // The folders with the user's answer files: the program's folder, then the package's resource
  // folder when the program runs packaged.
  static std::vector<std::string> dirs();

  // (Re)reads answers.txt and answers.json of every folder, then learned.json, logging what it read.
  AnswerBank& load();

  // Finds a stored question among `lines` (nearest to `cur` when several match equally) and its
  // answers among the 14 lines below it. Absent when no question matches.
  std::optional<BankHit> lookup(const std::vector<ScreenLine>& lines, const ScreenLine* cur) const;

  // Learns the answers (a text or a list of texts) for question `q`, replacing what was learned for
  // the same normalised question before, and rewrites learned.json. The user's pairs stay.
  void learn(const std::string& q, const json& answers);

  // Removes the learned pairs of question `q`, rewrites learned.json and returns how many went.
  int forget(const std::string& q);

  // A copy of the items, in bank order.
  std::vector<BankItem> items() const;
  size_t size() const;
  const std::string& learned_path() const { return learned_path_; }

  // Reads one answer file into `items`; returns the number of pairs read. Throws on failure.
  int load_file(const std::string& path, const std::string& src);

 private:
  struct Index {
    bool valid = false;
    std::unordered_map<TermKey, std::vector<uint32_t>, TermKeyHash> postings;  // term -> items holding it
    std::vector<int32_t> terms_needed;  // per item: how many of its terms must be on screen
    std::vector<int32_t> terms_left;    // per item: terms_needed but while a lookup counts the screen's
    std::string code_text;              // the items' `nq` one byte per character (see lookup), item after item
    std::vector<uint32_t> code_at;      // where each item's code starts there, and one past the last
    std::vector<std::array<uint64_t, 2>> sigs;  // per item: the set of symbols of its code
    std::vector<std::array<uint8_t, 80>> counts;  // per item: its symbol counts (see lookup)
    std::vector<uint16_t> lack_off;     // the items' symbols for the window scan, item after item:
    std::vector<uint8_t> lack_count;    //   their rows and counts (see lookup)
    std::vector<uint32_t> lack_at;      // where each item's start there, and one past the last
    std::array<double, 80> share{};     // each symbol's share of all the items' characters
    std::vector<uint32_t> word_hashes;  // the hashes of the items' words, item after item
    std::vector<uint32_t> word_at;      // where each item's start there, and one past the last
    // Offsets apart from the data they point into: a lookup reads them for a quarter of the items,
    // in bank order, and a cache line holds sixteen.
    std::string_view code(uint32_t i) const {
      return std::string_view(code_text).substr(code_at[i], code_at[i + 1] - code_at[i]);
    }
  };

  static int load_into(std::vector<BankItem>& items, const std::string& path, const std::string& src);
  static void add_item(std::vector<BankItem>& items, const std::string& q, const std::string& a, const std::string& src);
  static void add_items(std::vector<BankItem>& items, const std::vector<answers::Pair>& pairs, const std::string& src);
  void save_learned();  // with mu_ held
  // With mu_ held; the index functions are defined beside the lookup.
  void index_item(uint32_t i) const;
  void index_terms(uint32_t i) const;
  void index_text(uint32_t i) const;
  void index_all_items() const;
  void index_symbols(uint32_t i) const;
  void index_all_symbols() const;
  void ensure_index() const;          // with mu_ held

  const std::string learned_path_;
  const std::optional<std::vector<std::string>> folders_;
  mutable std::mutex mu_;
  std::vector<BankItem> items_;
  mutable Index index_;
};

}  // namespace orvik
