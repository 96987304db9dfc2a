#pragma once
// Search over the course materials: the lecture and seminar texts of the `knowledge` folders are cut
// into fragments of about 900 characters, and a question finds the few fragments that match it best
// by BM25. Built once on the knowledge loader thread; read-only afterwards, so the finished index can
// be shared between threads without a lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/config.h"

namespace orvik {

struct KnowledgeChunk {
  std::string source;  // file name without its last extension: "01 Семинар 1"
  std::string text;    // the fragment
};

class Knowledge {
 public:
  Knowledge() = default;

  // In the order of sorted file names and, within a file, in text order.
  std::vector<KnowledgeChunk> chunks;
  // Parallel to `chunks`: term -> its number of occurrences in the chunk.
  std::vector<std::unordered_map<std::string, int>> tf;
  // Term -> number of chunks that contain it.
  std::unordered_map<std::string, int> df;
  // Average number of terms per chunk.
  double avgdl = 1.0;
  // Every file name found, sorted (a file that then failed to read stays listed).
  std::vector<std::string> files;

  // The folders to read, in order: the package's `knowledge` folder when the program runs packaged,
  // then always the `knowledge` folder beside the program.
  static std::vector<std::string> dirs();

  // Reads every .txt and .md file of `dirs()` (or of `folders`) and builds the index. A file in a
  // later folder replaces one of the same name in an earlier folder. Missing folders and unreadable
  // files are skipped; bytes that are not UTF-8 are dropped.
  Knowledge& load();
  Knowledge& load(const std::vector<std::string>& folders);

  // Cuts a text into fragments of about `size` characters (see knowledge_split.cpp).
  static std::vector<std::string> split_text(std::string_view text, int size = 900);

  // The best fragments for `query` by BM25: at most k of them, the first always (cut to max_chars),
  // later ones while their full lengths fit max_chars.
  std::vector<KnowledgeChunk> search(std::string_view query, int k = 4, int max_chars = 3000) const;

 private:
  struct Posting {
    uint32_t chunk;
    uint32_t count;
  };
  std::vector<uint32_t> dl_;     // number of terms per chunk
  std::vector<size_t> chars_;    // length of each chunk's text in characters
  std::unordered_map<std::string, std::vector<Posting>> postings_;  // term -> chunks holding it
};

// The "Материалы курса" block for the prompt and the sources of its fragments in order (one per
// fragment). `kb` is null until the loader has finished. Reads use_knowledge, kb_chunks and
// kb_max_chars from `cfg`.
using KbBlock = std::pair<std::string, std::vector<std::string>>;
KbBlock kb_block(const Knowledge* kb, const Config& cfg, std::string_view query);

}  // namespace orvik
