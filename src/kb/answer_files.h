#pragma once
// The answer files: answers.txt and answers.json written by the user, learned.json written by the
// program. Pure functions over the files' bytes; the bank does the reading and writing.
#include <string>
#include <string_view>
#include <vector>

namespace orvik::answers {

struct Pair {
  std::string q;
  std::string a;
};

struct Parsed {
  std::vector<Pair> pairs;  // every pair with a non-empty question and answer, in file order
  size_t skipped = 0;       // JSON entries that are not objects or whose texts are of another type
};

// answers.txt: "#" comment lines, blocks separated by blank lines, "=" lines are answers and the
// other lines of a block form the question. A byte-order mark, CRLF line ends and bytes that are not
// UTF-8 (they become U+FFFD) are accepted.
Parsed parse_txt(std::string_view bytes);

// answers.json / learned.json: an array of objects with "q" (or "question") and "a" (or "answer").
// A blank file is an empty array. Numbers are taken as their text. Entries of another kind are
// skipped and counted. Throws std::runtime_error when the file is not JSON or not an array.
Parsed parse_json(std::string_view bytes);

// learned.json exactly: an array of {"q", "a"} objects, one space of indent per level, UTF-8 kept
// as it is, no byte-order mark, no final line break; "[]" when empty.
std::string dump_learned(const std::vector<Pair>& pairs);

}  // namespace orvik::answers
