#include "settings/settings_file.h"

#include <cstdint>
#include <cstdlib>

namespace kiv {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Why text is not a text file; empty when it is (UTF-8 without control characters other
// than tab and line ends).
std::string NotTextReason(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) return "it is not a text file (it holds a zero byte)";
    // A carriage return only as part of a line end.
    const bool lineEnd = byte == '\n' || (byte == '\r' && text.substr(i + 1, 1) == "\n");
    if ((byte < 0x20 && byte != '\t' && !lineEnd) || byte == 0x7f)
      return "it is not a text file (it holds control characters)";
    std::size_t length = 1;
    std::uint32_t lowest = 0;
    if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      lowest = 0x10000;
    } else if (byte >= 0xe0) {
      length = 3;
      lowest = 0x800;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
    } else if (byte >= 0x80) {
      return "it is not a text file (it is not UTF-8)";
    }
    if (length > 1) {
      if (byte >= 0xf5 || i + length > text.size())
        return "it is not a text file (it is not UTF-8)";
      std::uint32_t point = byte & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return "it is not a text file (it is not UTF-8)";
        point = point << 6 | (next & 0x3f);
      }
      if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return "it is not a text file (it is not UTF-8)";
    }
    i += length;
  }
  return {};
}

void AppendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class ValueResult { Ok, OpenQuote, TrailingBackslash };

// A value as QSettings reads it: blanks around it dropped, quotes keep what they hold, the
// C escapes, ';' outside quotes begins a comment, and a list (a comma outside quotes) joined
// again with commas.
ValueResult Unescape(std::string_view raw, std::string& out) {
  constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                 {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                 {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  out.clear();
  bool inQuotes = false;
  bool quoted = false;   // the current item had quotes: its blanks stay
  std::size_t keep = 0;  // blanks before this came from quotes or escapes
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < raw.size() && IsBlank(raw[i])) ++i;
    keep = out.size();
  };
  const auto chopBlanks = [&] {
    if (quoted) return;
    while (out.size() > keep && IsBlank(out.back())) out.pop_back();
  };
  skipBlanks();
  while (i < raw.size()) {
    const char c = raw[i++];
    if (c == '\\') {
      if (i == raw.size()) return ValueResult::TrailingBackslash;
      const char e = raw[i++];
      bool known = false;
      for (const auto& pair : escapes)
        if (e == pair[0]) {
          out += pair[1];
          known = true;
        }
      if (!known && e == 'x') {
        std::uint32_t point = 0;
        for (int digits = 0; digits < 4 && i < raw.size() && HexDigit(raw[i]) >= 0; ++digits)
          point = point << 4 | static_cast<std::uint32_t>(HexDigit(raw[i++]));
        AppendUtf8(out, point);
      } else if (!known && e >= '0' && e <= '7') {
        std::uint32_t point = static_cast<std::uint32_t>(e - '0');
        for (int digits = 1; digits < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7';
             ++digits)
          point = point * 8 + static_cast<std::uint32_t>(raw[i++] - '0');
        AppendUtf8(out, point);
      }  // any other escaped character is dropped
      keep = out.size();
    } else if (c == '"') {
      inQuotes = !inQuotes;
      quoted = true;
      if (!inQuotes) skipBlanks();
    } else if (!inQuotes && c == ',') {
      chopBlanks();
      out += ',';
      quoted = false;
      skipBlanks();
    } else if (!inQuotes && c == ';') {
      break;
    } else {
      out += c;
    }
  }
  if (inQuotes) return ValueResult::OpenQuote;
  chopBlanks();
  return ValueResult::Ok;
}

std::string LineProblem(std::size_t line, const char* what) {
  return "line " + std::to_string(line) + " " + what;
}

std::string FileProblemText(const std::string& path, const std::string& why) {
  return "The settings file " + path + " cannot be used: " + why + ".";
}

ClockSetPasswordLookup FromValue(std::string_view value, SettingSource source) {
  ClockSetPasswordLookup lookup{ClockSetPassword(value), {}, source};
  if (!lookup.password.Usable()) lookup.problem = PasswordRefusedText;
  return lookup;
}

SettingsValue FindValue(std::string_view text, std::string_view key) {
  SettingsValue result;
  if (std::string reason = NotTextReason(text); !reason.empty()) {
    result.problem = std::move(reason);
    return result;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inGeneral = true;
  std::string value;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A comment may follow the section's name.
      const std::size_t close = line.find(']');
      const std::string_view after =
          close == std::string_view::npos ? std::string_view() : Trimmed(line.substr(close + 1));
      if (close == std::string_view::npos || close < 2 || !(after.empty() || after[0] == ';')) {
        result.problem = LineProblem(lineNumber, "is not a [section] line");
        return result;
      }
      inGeneral = EqualsIgnoringCase(Trimmed(line.substr(1, close - 1)), "General");
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty()) {
      result.problem =
          LineProblem(lineNumber, "is none of [section], key=value, a comment or blank");
      return result;
    }
    switch (Unescape(line.substr(equals + 1), value)) {
      case ValueResult::OpenQuote:
        result.problem = LineProblem(lineNumber, "opens a quote that it does not close");
        return result;
      case ValueResult::TrailingBackslash:
        result.problem = LineProblem(lineNumber, "ends in a backslash");
        return result;
      case ValueResult::Ok:
        break;
    }
    if (inGeneral && Trimmed(line.substr(0, equals)) == key) result.value = value;
  }
  return result;
}

}  // namespace

SettingsValue FindGeneralValue(std::string_view text, std::string_view key) {
  SettingsValue found = FindValue(text, key);
  if (!found.problem.empty()) found.value.reset();
  return found;
}

ClockSetPasswordLookup LookUpClockSetPassword(const std::string& userSettingsPath,
                                              const std::string& shippedSettingsPath) {
  using enum SettingSource;
  if (const char* environment = std::getenv(ClockSetPasswordVariable))
    return FromValue(environment, Environment);
  const SettingsFileText file = ReadSettingsFile(userSettingsPath);
  if (file.exists) {
    if (!file.problem.empty())
      return {{}, FileProblemText(userSettingsPath, file.problem), UserFile};
    const SettingsValue user = FindGeneralValue(file.text, ClockSetPasswordKey);
    if (!user.problem.empty())
      return {{}, FileProblemText(userSettingsPath, user.problem), UserFile};
    if (user.value) return FromValue(*user.value, UserFile);
  }
  // The shipped default: without its file there is no password, never one of our own.
  if (shippedSettingsPath.empty())
    return {{},
            "The shipped settings file cannot be found: the program's own path is unknown.",
            Default};
  const SettingsFileText shipped = ReadSettingsFile(shippedSettingsPath);
  if (!shipped.exists)
    return {{}, FileProblemText(shippedSettingsPath, "it does not exist"), Default};
  if (!shipped.problem.empty())
    return {{}, FileProblemText(shippedSettingsPath, shipped.problem), Default};
  const SettingsValue value = FindGeneralValue(shipped.text, ClockSetPasswordKey);
  if (!value.problem.empty())
    return {{}, FileProblemText(shippedSettingsPath, value.problem), Default};
  if (!value.value)
    return {{},
            FileProblemText(shippedSettingsPath, "it has no ClockSetPassword in [General]"),
            Default};
  return FromValue(*value.value, Default);
}

}  // namespace kiv
