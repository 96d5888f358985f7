#include "text/device_text.h"
#include "text/utf8_text.h"

namespace kiv {

// Latin-1: each byte is the code point of the same number.
std::string Utf8FromLegacyCodePage(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace kiv
