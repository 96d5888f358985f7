#include "cli/safe_text.h"

#include <cstdint>
#include <cstdio>

namespace kiv::cli {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, and its code point; 0 when
// the first byte starts none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) {
    point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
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
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool IsControl(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

void AppendHexByte(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

void AppendDisplayText(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(bytes, point);
    if (length == 0 || IsControl(point)) {
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i)
        AppendHexByte(out, "\\x%02x", static_cast<std::uint8_t>(bytes[i]));
      bytes.remove_prefix(escaped);
      continue;
    }
    if (point == '\\') out += '\\';
    out.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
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
    } else if (IsControl(point)) {
      AppendHexByte(out, "\\u%04x", static_cast<unsigned>(point));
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
    if (point == '\n' && length == 1) {
      out += "\\n";
    } else if (length == 0 || IsControl(point)) {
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
