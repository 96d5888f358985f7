// UTF-8 as the programs read texts that come from a machine or a user: one code point at a
// time, and the characters that must not reach a terminal or a window as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// The length of the valid UTF-8 sequence at the start of bytes, and its code point; 0 when
// the first byte starts none (overlong forms, surrogates and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& point);

// C0, DEL and C1.
constexpr bool IsControl(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

// Unicode's format characters (general category Cf, Unicode 15) and the line and paragraph
// separators: invisible, or they reorder or break the text around them.
bool IsFormatOrSeparator(char32_t point);

// A control, format or separator character: what no machine text may carry into view.
inline bool NeedsEscape(char32_t point) {
  return IsControl(point) || IsFormatOrSeparator(point);
}

// point in UTF-8, appended.
void AppendUtf8(std::string& out, char32_t point);

}  // namespace kiv
