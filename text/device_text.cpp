#include "text/device_text.h"

#include <cstdint>

#include "text/utf8_text.h"

namespace kiv {

namespace {

// The length of the valid UTF-8 that bytes begins with; multiByte tells whether it holds a
// character of more than one byte.
std::size_t ValidUtf8Prefix(std::string_view bytes, bool& multiByte) {
  std::size_t at = 0;
  multiByte = false;
  while (at < bytes.size()) {
    char32_t point = 0;
    const std::size_t length = DecodeUtf8(bytes.substr(at), point);
    if (length == 0) break;
    multiByte = multiByte || length > 1;
    at += length;
  }
  return at;
}

// Whether tail is the start of a UTF-8 sequence that ends too soon: a lead byte and fewer
// continuation bytes than it announces.
bool IsCutSequence(std::string_view tail) {
  const auto lead = static_cast<std::uint8_t>(tail[0]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (tail.size() >= length) return false;
  for (std::size_t i = 1; i < tail.size(); ++i)
    if ((static_cast<std::uint8_t>(tail[i]) & 0xC0u) != 0x80u) return false;
  return true;
}

// Valid UTF-8, with every character that must not show as it is replaced by U+FFFD.
std::string Sanitised(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(utf8, point);
    if (length == 0) {  // not from a caller of this file; taken as one unknown byte
      length = 1;
      point = 0xFFFD;
    }
    if (NeedsEscape(point))
      AppendUtf8(out, 0xFFFD);
    else
      out.append(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string DeviceTextForDisplay(std::string_view bytes) {
  bool multiByte = false;
  const std::size_t valid = ValidUtf8Prefix(bytes, multiByte);
  if (valid == bytes.size()) return Sanitised(bytes);
  // Cut off by the field: what came before shows that the text is UTF-8.
  if (multiByte && IsCutSequence(bytes.substr(valid))) return Sanitised(bytes.substr(0, valid));
  return Sanitised(Utf8FromLegacyCodePage(bytes));
}

}  // namespace kiv
