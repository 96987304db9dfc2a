#include "kb/answer_files.h"

#include <array>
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

namespace {

// One field of an entry as the parser saw it.
struct Field {
  enum Kind { Missing, Text, Bad } kind = Missing;  // null counts as missing
  std::string text;                                 // UTF-8
};

std::u32string field_text(const Field& f, bool& bad) {
  if (f.kind == Field::Bad) bad = true;
  return f.kind == Field::Text ? utf8::decode(f.text) : std::u32string{};
}

// The entries of answers.json straight from the parser's events: no document is built, and only
// the four fields we read are kept. The rules are those of a document read field by field: an
// entry that is not an object is skipped; "q" falls back to "question" and "a" to "answer" when
// blank; texts and numbers (as written) count, null as missing, anything else as a bad field;
// a key given twice keeps its last value.
class EntryReader : public nlohmann::json_sax<json> {
 public:
  explicit EntryReader(Parsed& out) : out_(out) {}
  bool not_an_array = false;
  std::string error;

  bool null() override { return value(Field{Field::Missing, {}}); }
  bool boolean(bool) override { return value(Field{Field::Bad, {}}); }
  bool number_integer(number_integer_t v) override { return value(Field{Field::Text, json_text(json(v))}); }
  bool number_unsigned(number_unsigned_t v) override { return value(Field{Field::Text, json_text(json(v))}); }
  bool number_float(number_float_t v, const string_t&) override {
    return value(Field{Field::Text, json_text(json(v))});
  }
  bool string(string_t& v) override { return value(Field{Field::Text, std::move(v)}); }
  bool binary(binary_t&) override { return value(Field{Field::Bad, {}}); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 2) key_ = slot(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Depth 1 is the list, depth 2 an entry; deeper values belong to a bad field or a skipped entry.
  bool open(bool object) {
    ++depth_;
    if (depth_ == 1 && object) not_an_array = true;
    if (depth_ == 2) {
      fields_ = {};
      key_ = -1;
      entry_is_object_ = object;
      if (!object) ++out_.skipped;  // a list where an entry should be
    }
    if (depth_ == 3) set(Field{Field::Bad, {}});  // an object or a list as a field's value
    return true;
  }
  bool close() {
    if (depth_ == 2 && in_entry()) finish();
    --depth_;
    return true;
  }
  bool value(Field f) {
    if (depth_ == 0) not_an_array = true;
    else if (depth_ == 1) ++out_.skipped;  // a text, number, boolean or null where an entry should be
    else if (depth_ == 2) set(std::move(f));
    return true;
  }
  bool in_entry() const { return entry_is_object_; }
  void set(Field f) {
    if (key_ >= 0) fields_[static_cast<size_t>(key_)] = std::move(f);
  }
  static int slot(const std::string& k) {
    if (k == "q") return 0;
    if (k == "question") return 1;
    if (k == "a") return 2;
    if (k == "answer") return 3;
    return -1;
  }
  void finish() {
    bool bad = false;
    std::u32string q = field_text(fields_[0], bad);
    if (strip(q).empty()) q = field_text(fields_[1], bad);
    std::u32string a = field_text(fields_[2], bad);
    if (strip(a).empty()) a = field_text(fields_[3], bad);
    if (bad && (strip(q).empty() || strip(a).empty())) ++out_.skipped;
    add_pair(out_, q, a);
  }

  Parsed& out_;
  int depth_ = 0;
  int key_ = -1;
  bool entry_is_object_ = true;
  std::array<Field, 4> fields_;
};

}  // namespace

Parsed parse_json(std::string_view bytes) {
  // Line ends, a byte-order mark and invalid bytes are mended first, as for every answer file;
  // a file that needs none of it (the usual case) is parsed as it is.
  std::string mended;
  const bool bom = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom || bytes.find('\r') != std::string_view::npos || !utf8::valid(bytes)) {
    mended = utf8::encode(decode_file(bytes));
    bytes = mended;
  }
  Parsed out;
  size_t first = 0;
  while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) < 0x80 && utf8::is_space(bytes[first])) ++first;
  if (first == bytes.size()) return out;  // a blank file holds no pairs
  if (static_cast<unsigned char>(bytes[first]) >= 0x80 && utf8::strip(bytes).empty()) return out;
  EntryReader reader(out);
  if (!json::sax_parse(bytes.begin(), bytes.end(), &reader)) throw std::runtime_error("не JSON: " + reader.error);
  if (reader.not_an_array) throw std::runtime_error("ожидался список объектов");
  return out;
}

std::string dump_learned(const std::vector<Pair>& pairs) {
  json arr = json::array();
  for (const auto& p : pairs) arr.push_back(json{{"q", p.q}, {"a", p.a}});
  return arr.dump(1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvik::answers
