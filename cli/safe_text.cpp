/*
 * Appends byte strings of unknown content to an output string, escaped for a terminal, a shell
 * word, JSON or a metrics label. The loops share one pattern: DecodeUtf8 measures the sequence at
 * the front of the view, the code writes or judges it, and exactly those bytes are removed. A
 * length of 0 marks a bad byte, which the writers consume singly so that the loop always ends. The
 * display and quoted forms scan the whole text with IsPlain before choosing between copying and
 * escaping.
 */
#include "cli/safe_text.h"

#include <cstdint>
#include <cstdio>

namespace kiv::cli {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, and its code point; 0 when
// the first byte starts none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& point) {
  // The cast matters where char is signed: 0xC3 would otherwise compare as negative. Byte 0 is
  // read unchecked, so callers must not pass an empty view.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards only values past U+10FFFF, so
  // neither counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  // The lead byte alone does not exclude these: E0 80 80 decodes to 0, below the minimum 0x800,
  // and ED A0 80 to the surrogate U+D800. On a 0 return, point may hold a partial value.
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

// Unicode's format characters (general category Cf, Unicode 15) and the line and paragraph
// separators: invisible, or they reorder or break what a terminal shows.
bool IsFormatOrSeparator(char32_t point) {
  // Both ends are inclusive, so a single character is written as a range of itself.
  static constexpr struct {
    char32_t first, last;
  } Ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : Ranges)
    if (point >= range.first && point <= range.last) return true;
  return false;
}

bool NeedsEscape(char32_t point) {
  return IsControl(point) || IsFormatOrSeparator(point);
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  char text[16];  // room for any unsigned value the format is given
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

bool IsPlain(std::string_view bytes) {
  // Left as it stands, such a text would look like the output of AppendEscaped.
  if (bytes.starts_with("$'")) return false;
  while (!bytes.empty()) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes, point);
    if (length == 0 || NeedsEscape(point)) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  out += "$'";
  while (!bytes.empty()) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes, point);
    if (length == 0 || NeedsEscape(point)) {
      // A valid character is escaped byte by byte over its full length: U+200B becomes
      // \xe2\x80\x8b. The fixed two digits keep a hex digit that follows in the text out of the
      // escape.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i)
        AppendHex(out, "\\x%02x", static_cast<std::uint8_t>(bytes[i]));
      bytes.remove_prefix(escaped);
      continue;
    }
    if (point == '\\' || point == '\'') out += '\\';
    out.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  out += '\'';
}

}  // namespace

void AppendDisplayText(std::string& out, std::string_view bytes) {
  if (IsPlain(bytes))
    out.append(bytes);
  else
    AppendEscaped(out, bytes);
}

void AppendQuotedText(std::string& out, std::string_view bytes) {
  if (!IsPlain(bytes)) {
    AppendEscaped(out, bytes);
    return;
  }
  out += '"';
  out.append(bytes);
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  while (!bytes.empty()) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes, point);
    if (length == 0) {
      out += "\\ufffd";
      bytes.remove_prefix(1);
      continue;
    }
    if (point == '"' || point == '\\') {
      out += '\\';
      out += static_cast<char>(point);
    } else if (point > 0xFFFF && NeedsEscape(point)) {
      const char32_t offset = point - 0x10000;
      AppendHex(out, "\\u%04x", static_cast<unsigned>(0xD800 + (offset >> 10)));
      AppendHex(out, "\\u%04x", static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
    } else if (NeedsEscape(point)) {
      AppendHex(out, "\\u%04x", static_cast<unsigned>(point));
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  out += '"';
}

void AppendLabelValue(std::string& out, std::string_view bytes) {
  out += '"';
  while (!bytes.empty()) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes, point);
    // The length test is needed because a failed decode can leave a line feed in point: E0 8A 41
    // stops at the third byte with point 0x0A and length 0.
    if (point == '\n' && length == 1) {
      out += "\\n";
    } else if (length == 0 || IsControl(point)) {
      // These three bytes are U+FFFD itself in UTF-8. Only controls are replaced; format
      // characters and separators pass through unchanged.
      out += "\xEF\xBF\xBD";
    } else {
      if (point == '"' || point == '\\') out += '\\';
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length == 0 ? 1 : length);
  }
  out += '"';
}

}  // namespace kiv::cli
