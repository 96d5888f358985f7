#include "platform/wide_text.h"
#include "text/device_text.h"

namespace kiv {

std::string Utf8FromLegacyCodePage(std::string_view bytes) {
  return Utf8FromWide(WideFromAnsiCodePage(bytes));
}

}  // namespace kiv
