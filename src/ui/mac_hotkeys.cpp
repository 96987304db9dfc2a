/*
 * Turns hotkey texts into a lookup table keyed by (key code, modifier flags) and answers key-down
 * events from it. The constructor parses each text, resolves its key and modifiers through the
 * name maps, and either stores the action or lists the text as unsupported. on_key_down then masks
 * the event's flags the same way and looks up the pair, so both sides must use the same flag
 * values. The report function turns what the constructor left behind into a status text.
 */
#include "ui/mac_hotkeys.h"

#include "app/hotkey_text.h"

namespace orvik {

const std::map<std::string, int> MAC_FKEYS = {
    {"<f1>", 122}, {"<f2>", 120}, {"<f3>", 99},   {"<f4>", 118},  {"<f5>", 96},   {"<f6>", 97},
    {"<f7>", 98},  {"<f8>", 100}, {"<f9>", 101},  {"<f10>", 109}, {"<f11>", 103}, {"<f12>", 111},
};

namespace {
std::map<std::string, int> make_keycodes() {
  std::map<std::string, int> m = {
      {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
      {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
      {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25},
      {"7", 26}, {"8", 28}, {"0", 29}, {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37},
      {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46}, {"space", 49}, {"f13", 105}, {"f14", 107}, {"f15", 113},
  };
  // Drops the first and last character, so "<f10>" (5 characters) gives substr(1, 3) = "f10" with
  // code 109.
  for (const auto& [name, code] : MAC_FKEYS) m[name.substr(1, name.size() - 2)] = code;
  return m;
}
}  // namespace

// Must stay below MAC_FKEYS: objects in one source file are initialised in order, and
// make_keycodes() reads that map.
const std::map<std::string, int> MAC_KEYCODES = make_keycodes();

const std::map<std::string, std::uint64_t> MAC_MODS = {
    {"shift", 131072}, {"ctrl", 262144}, {"alt", 524288}, {"cmd", 1048576}};

MacHotkeys::MacHotkeys(const std::vector<std::pair<std::string, Action>>& mapping) {
  for (const auto& [text, action] : mapping) {
    const ParsedHotkey p = parse_hotkey(text);
    const auto code = MAC_KEYCODES.find(p.key);
    bool ok = code != MAC_KEYCODES.end();
    std::uint64_t flags = 0;
    for (const auto& mod : p.mods) {
      const auto m = MAC_MODS.find(mod);
      if (m == MAC_MODS.end()) ok = false;
      else flags |= m->second;
    }
    // One unknown modifier rejects the whole text, and code->second is read only past this check.
    if (!ok) {
      unsupported.push_back(text);
      continue;
    }
    keys[{code->second, flags}] = action;
  }
}

bool MacHotkeys::on_key_down(int code, std::uint64_t flags, bool autorepeat) const {
  const auto it = keys.find({code, flags & MAC_MOD_MASK});
  if (it == keys.end() || autorepeat) return false;
  if (it->second) it->second();
  return true;
}

std::string mac_hotkeys_report(const MacHotkeys& hk) {
  if (hk.failed)
    return "⚠ Горячие клавиши не работают: нет разрешения «Мониторинг ввода».\n"
           "Пока можно двойным кликом по этому окну. Правый клик — настройки.";
  if (hk.unsupported.empty()) return "";
  std::string texts;
  for (const auto& t : hk.unsupported) texts += (texts.empty() ? "" : ", ") + t;
  return "⚠ Эти клавиши не распознаны: " + texts +
         ". Используйте F1–F15, буквы, цифры и ⌃ ⇧ ⌥ ⌘, например <ctrl>+<shift>+8.";
}

}  // namespace orvik
