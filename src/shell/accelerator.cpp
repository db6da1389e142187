/*
 * Translates accelerator text such as "CmdOrCtrl+Shift+S" into GTK's "<Control><Shift>s". The text
 * is split at "+". Every part but the last must be a modifier word, matched without regard to
 * case, and the last part is mapped to a GTK key name. Any unknown word or key makes the whole
 * translation answer none.
 */
#include "accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavrel::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> modifier(const std::string& word) {
  // The command key has no Linux counterpart; Control does its job.
  if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control" ||
      word == "cmd" || word == "command")
    return "<Control>";
  if (word == "shift") return "<Shift>";
  if (word == "alt" || word == "option" || word == "altgr") return "<Alt>";
  if (word == "super" || word == "meta") return "<Super>";
  return std::nullopt;
}

std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Letters and digits become lowercase, so "S" and "s" both give "s". Punctuation is looked up
    // by its mark.
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    struct Mark {
      char mark;
      const char* name;
    };
    static constexpr Mark kMarks[] = {
        {'=', "equal"},     {'-', "minus"},      {'+', "plus"},       {',', "comma"},
        {'.', "period"},    {'/', "slash"},      {';', "semicolon"},  {'\'', "apostrophe"},
        {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"},
    };
    for (const auto& m : kMarks) {
      if (m.mark == key[0]) return std::string(m.name);
    }
    return std::nullopt;
  }
  // Longer names match without regard to case, so "PageUp" gives "Page_Up".
  const std::string word = lower(key);
  struct Named {
    const char* word;
    const char* name;
  };
  static constexpr Named kNamed[] = {
      {"plus", "plus"},       {"space", "space"},     {"tab", "Tab"},
      {"enter", "Return"},    {"return", "Return"},   {"escape", "Escape"},
      {"esc", "Escape"},      {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},   {"home", "Home"},       {"end", "End"},
      {"pageup", "Page_Up"},  {"pagedown", "Page_Down"}, {"up", "Up"},
      {"down", "Down"},       {"left", "Left"},       {"right", "Right"},
  };
  for (const auto& n : kNamed) {
    if (word == n.word) return std::string(n.name);
  }
  // This handles function keys F1 to F24. For example "f12" gives "F12", while "f0", "f25" or
  // "f1x" fall through to none.
  if (word.size() >= 2 && word[0] == 'f' &&
      std::all_of(word.begin() + 1, word.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(word.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  // Split at "+", where a "+" at the very end (or doubled) is the key itself.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running while start equals the size lets a trailing empty part be pushed, which the check
  // below rejects. "Ctrl+" thus splits into "Ctrl" and "".
  while (start <= accelerator.size()) {
    const auto plus = accelerator.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(accelerator.substr(start));
      break;
    }
    // A "+" that starts a part and ends the text is the key itself. "Ctrl++" splits into "Ctrl"
    // and "+", which gives "<Control>plus".
    if (plus == start && plus + 1 == accelerator.size()) {
      parts.push_back(accelerator.substr(plus, 1));
      break;
    }
    parts.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  // An empty last part, as from "Ctrl+" or from empty text, names no key.
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::string mods;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto mod = modifier(lower(parts[i]));
    if (!mod) return std::nullopt;
    // A modifier named twice is written once, so "Ctrl+Cmd+S" gives "<Control>s".
    if (mods.find(*mod) == std::string::npos) mods += *mod;
  }
  const auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  return mods + *key;
}

}  // namespace tavrel::shell
