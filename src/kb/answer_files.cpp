#include "kb/answer_files.h"

#include <stdexcept>

#include "app/config.h"
#include "app/utf8.h"

namespace orvik::answers {

namespace {
using utf8::strip;

std::u32string decode_file(std::string_view bytes) {
  return utf8::clean_text(utf8::decode(bytes, utf8::BadBytes::Replace));
}

void add_pair(Parsed& out, std::u32string_view q, std::u32string_view a) {
  q = strip(q);
  a = strip(a);
  if (q.empty() || a.empty()) return;
  out.pairs.push_back({utf8::encode(q), utf8::encode(a)});
}

// The text of a field: texts as they are, numbers as written; anything else counts as missing.
std::u32string field_text(const json& obj, const char* key, bool& bad) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return utf8::decode(it->get_ref<const std::string&>());
  if (it->is_number()) return utf8::decode(json_text(*it));
  bad = true;
  return {};
}

std::u32string either(const json& obj, const char* key, const char* alt, bool& bad) {
  std::u32string v = field_text(obj, key, bad);
  if (strip(v).empty()) v = field_text(obj, alt, bad);
  return v;
}
}  // namespace

Parsed parse_txt(std::string_view bytes) {
  const std::u32string text = decode_file(bytes);
  // Comment lines go first, so they never separate a question from its answers.
  std::u32string kept;
  kept.reserve(text.size());
  bool first = true;
  for (auto line : utf8::split_lines(text)) {
    const auto s = strip(line);
    if (!s.empty() && s[0] == U'#') continue;
    if (!first) kept += U'\n';
    kept += line;
    first = false;
  }

  Parsed out;
  for (auto block : utf8::split_blank_lines(kept)) {
    std::u32string question;
    std::vector<std::u32string_view> answers;
    for (auto line : utf8::split_lines(block)) {
      line = strip(line);
      if (line.empty()) continue;
      if (line[0] == U'=') {
        while (!line.empty() && line[0] == U'=') line.remove_prefix(1);
        answers.push_back(strip(line));
      } else {
        if (!question.empty()) question += U' ';
        question += line;
      }
    }
    for (auto a : answers) add_pair(out, question, a);
  }
  return out;
}

Parsed parse_json(std::string_view bytes) {
  const std::string text = utf8::encode(decode_file(bytes));
  Parsed out;
  if (utf8::is_blank(utf8::decode(text))) return out;
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("не JSON: ") + e.what());
  }
  if (!doc.is_array()) throw std::runtime_error("ожидался список объектов");
  for (const auto& entry : doc) {
    if (!entry.is_object()) {
      ++out.skipped;
      continue;
    }
    bool bad = false;
    const auto q = either(entry, "q", "question", bad);
    const auto a = either(entry, "a", "answer", bad);
    if (bad && (strip(q).empty() || strip(a).empty())) ++out.skipped;
    add_pair(out, q, a);
  }
  return out;
}

std::string dump_learned(const std::vector<Pair>& pairs) {
  json arr = json::array();
  for (const auto& p : pairs) arr.push_back(json{{"q", p.q}, {"a", p.a}});
  return arr.dump(1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvik::answers
