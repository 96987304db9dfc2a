/*
 * Turns the text of a hotkey into a key with a set of modifiers, and that into the label shown on
 * screen. Parsing splits at the plus signs, cleans each piece and takes the last one as the key.
 * The label is built from the parsed form, not from the text, so "control+f8" and "<ctrl>+<F8>"
 * read the same.
 */
#include "app/hotkey_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orvik {
namespace {
std::string trim_chars(const std::string& s, const char* chars) {
  const auto b = s.find_first_not_of(chars);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
}  // namespace

ParsedHotkey parse_hotkey(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    std::string tok = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    // Blank pieces are dropped before the key is chosen, so "ctrl+" gives the key "ctrl" and no
    // modifiers.
    if (!trim_chars(tok, " \t\r\n\f\v").empty())
      tokens.push_back(lower_ascii(trim_chars(trim_chars(tok, " \t\r\n\f\v"), "<>")));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  ParsedHotkey p;
  if (tokens.empty()) return p;
  p.key = tokens.back();
  tokens.pop_back();
  for (auto& t : tokens) {
    if (t == "control") t = "ctrl";
    else if (t == "option") t = "alt";
    else if (t == "command") t = "cmd";
    p.mods.insert(t);
  }
  return p;
}

std::string hk_label(const std::string& text, Platform platform) {
  const ParsedHotkey p = parse_hotkey(text);
  if (p.key.empty()) return "—";
  const std::string key = upper_ascii(p.key);
  if (platform == Platform::Mac) {
    // A lone "f" is the letter; only "f" followed by nothing but digits is a function key.
    const bool fkey = p.key.size() > 1 && p.key[0] == 'f' &&
                      std::all_of(p.key.begin() + 1, p.key.end(), [](unsigned char c) { return std::isdigit(c); });
    if (fkey && p.mods.empty()) return "Fn+" + key;
    std::string out;
    for (const auto& [mod, sym] : {std::pair{"ctrl", "⌃"}, {"alt", "⌥"}, {"shift", "⇧"}, {"cmd", "⌘"}})
      if (p.mods.count(mod)) out += sym;
    return out + key;
  }
  std::string out;
  // The table fixes the order of the modifiers, since the set would give them alphabetically.
  // Modifiers outside the table do not appear in the label.
  for (const auto& [mod, name] : {std::pair{"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}, {"cmd", "Win"}})
    if (p.mods.count(mod)) out += std::string(name) + "+";
  return out + key;
}

}  // namespace orvik
