#include "cli/safe_text.h"

#include <cstdint>
#include <cstdio>

#include "text/utf8_text.h"

namespace kiv::cli {

namespace {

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
