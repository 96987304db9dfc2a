/*
 * Builds a BM25 index over course text files and answers queries with a prompt block of the best
 * fragments. Loading picks the files, cuts each into fragments, counts their terms and then
 * derives document frequencies, the average length and postings. Searching reads these tables
 * without changing them: it adds up scores through the postings, ranks the chunks and fills a
 * character budget. A fragment's index ties all the per-chunk tables together, so load must finish
 * before search is called.
 */
#include "kb/knowledge.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "app/log.h"
#include "app/paths.h"
#include "app/utf8.h"
#include "kb/knowledge_split.h"
#include "kb/terms.h"

namespace fs = std::filesystem;

namespace orvik {

namespace {
constexpr double kK1 = 1.4;
constexpr double kB = 0.75;
constexpr double kKeepShare = 0.35;  // of the best score
constexpr size_t kFragment = 900;

bool is_material(const std::string& name) {
  std::string low = name;
  // Only ASCII letters are lowered, so the bytes of Cyrillic names stay untouched.
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  auto ends = [&](std::string_view suf) {
    return low.size() >= suf.size() && low.compare(low.size() - suf.size(), suf.size(), suf) == 0;
  };
  return ends(".txt") || ends(".md");
}

bool read_bytes(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  // An empty file sets the fail bit on ss, not on f, so it still counts as read, with empty text.
  if (f.bad()) return false;
  out = std::move(ss).str();
  return true;
}
}  // namespace

std::vector<std::string> Knowledge::dirs() {
  std::vector<std::string> out;
  const Paths& p = paths();
  // The packaged folder goes first because load lets later folders win, so a file beside the
  // program overrides a packaged one.
  if (!p.bundle_dir.empty() && p.bundle_dir != p.app_dir) out.push_back(path_join(p.bundle_dir, "knowledge"));
  out.push_back(path_join(p.app_dir, "knowledge"));
  return out;
}

Knowledge& Knowledge::load() { return load(dirs()); }

Knowledge& Knowledge::load(const std::vector<std::string>& folders) {
  std::map<std::string, std::string> found;  // name -> path; a later folder wins
  for (const auto& dir : folders) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      if (is_material(name)) found[name] = path_join(dir, name);
  }

  // A repeated load starts from empty tables; leftovers would shift chunk numbers and inflate df.
  chunks.clear();
  tf.clear();
  df.clear();
  dl_.clear();
  chars_.clear();
  postings_.clear();
  avgdl = 1.0;
  files.clear();
  for (const auto& [name, path] : found) files.push_back(name);

  for (const auto& [name, path] : found) {
    std::string bytes;
    if (!read_bytes(path, bytes)) continue;  // unreadable: skipped without a word
    const std::u32string text = utf8::clean_text(utf8::decode(bytes, utf8::BadBytes::Drop));
    const std::string source = fs::path(name).stem().string();
    for (auto& frag : kbsplit::split_fragments(text, kFragment)) {
      std::unordered_map<std::string, int> counts;
      uint32_t n = 0;
      for (auto& t : search_terms(std::u32string_view(frag))) {
        ++counts[std::move(t)];
        // Repeats count too, since n is the fragment's length in terms, not its number of distinct
        // terms.
        ++n;
      }
      chars_.push_back(frag.size());
      dl_.push_back(n);
      chunks.push_back({source, utf8::encode(frag)});
      tf.push_back(std::move(counts));
    }
  }

  double total = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    total += dl_[i];
    for (const auto& [term, count] : tf[i]) {
      ++df[term];
      postings_[term].push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(count)});
    }
  }
  // Fragments of 100 and 300 terms give 200. With no chunks the 1.0 set above stays.
  if (!chunks.empty()) avgdl = total / static_cast<double>(chunks.size());
  return *this;
}

std::vector<KnowledgeChunk> Knowledge::search(std::string_view query, int k, int max_chars) const {
  std::vector<KnowledgeChunk> out;
  if (chunks.empty() || k <= 0 || max_chars <= 0) return out;

  // Distinct query terms in order of first appearance; each counts once.
  std::vector<std::string> qterms;
  for (auto& t : search_terms(query))
    if (std::find(qterms.begin(), qterms.end(), t) == qterms.end()) qterms.push_back(std::move(t));

  // One pass per query term over the chunks that hold it; every chunk's sum is built in the same
  // term order as a pass over the chunks would build it.
  const double n = static_cast<double>(chunks.size());
  std::vector<double> score(chunks.size(), 0.0);
  std::vector<uint32_t> touched;
  for (const auto& t : qterms) {
    const auto it = postings_.find(t);
    if (it == postings_.end()) continue;
    const double d = static_cast<double>(df.at(t));
    // As d never exceeds n, the result stays above zero: for 10 chunks, d = 2 gives about 1.48 and
    // d = 10 about 0.05.
    const double idf = std::log(1.0 + (n - d + 0.5) / (d + 0.5));
    for (const Posting& p : it->second) {
      const double f = p.count;
      const double dl = dl_[p.chunk] ? dl_[p.chunk] : 1.0;
      // Every contribution is positive, so a zero score means a first visit and each chunk enters
      // the list once.
      if (score[p.chunk] == 0.0) touched.push_back(p.chunk);
      // In a chunk of average length one occurrence adds exactly idf and three add about 1.64 idf;
      // at twice that length one adds about 0.70 idf. Repeats can never bring more than 2.4 idf.
      score[p.chunk] += idf * f * (kK1 + 1) / (f + kK1 * (1 - kB + kB * dl / avgdl));
    }
  }

  std::vector<std::pair<double, uint32_t>> ranked;
  for (uint32_t i : touched)
    if (score[i] > 0) ranked.emplace_back(score[i], i);
  if (ranked.empty()) return out;
  // Best first; among equal scores the later chunk first.
  const size_t walk = std::min(ranked.size(), static_cast<size_t>(3) * static_cast<size_t>(k));
  // Only the best 3 * k are sorted and walked (12 for k = 4), which leaves spare candidates when
  // some don't fit the budget.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(walk), ranked.end(),
                    [](const auto& a, const auto& b) { return a > b; });
  const double top = ranked.front().first;

  size_t total = 0;
  const auto budget = static_cast<size_t>(max_chars);
  for (size_t r = 0; r < walk; ++r) {
    const auto [s, i] = ranked[r];
    // Scores only fall from here, so the first one below the share ends the walk: with a top of
    // 10, anything under 3.5.
    if (s < kKeepShare * top || out.size() >= static_cast<size_t>(k)) break;
    // Skips rather than stops, since a shorter fragment further down may fit: with 2700 of 3000
    // used, 400 is passed over but 250 is taken.
    if (!out.empty() && total + chars_[i] > budget) continue;
    KnowledgeChunk c = chunks[i];
    // Only the first pick can be this long. Its full length is still added to total, so nothing
    // follows it.
    if (chars_[i] > budget) c.text = utf8::cut(c.text, budget);
    out.push_back(std::move(c));
    total += chars_[i];
  }
  return out;
}

KbBlock kb_block(const Knowledge* kb, const Config& cfg, std::string_view query) {
  if (!kb || !cfg.flag("use_knowledge", true)) return {};
  if (utf8::is_blank(utf8::decode(query))) return {};
  const auto k = cfg.integer("kb_chunks", 4);
  const auto max_chars = cfg.integer("kb_max_chars", 3000);
  // Narrowing a huge setting straight to int could wrap it into a small or negative number.
  // Negative values become -1, for which search returns nothing.
  auto clamp = [](long long v) { return static_cast<int>(std::clamp<long long>(v, -1, 1 << 30)); };
  const auto found = kb->search(query, clamp(k), clamp(max_chars));
  if (found.empty()) return {};
  KbBlock r;
  r.first = "Материалы курса:\n";
  for (size_t i = 0; i < found.size(); ++i) {
    if (i) r.first += "\n\n";
    // The character budget covers fragment texts only; the heading and source labels come on top
    // of it.
    r.first += "[" + found[i].source + "]\n" + found[i].text;
    r.second.push_back(found[i].source);
  }
  r.first += "\n\n";
  return r;
}

}  // namespace orvik
