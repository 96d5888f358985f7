#include <io.h>
#include <windows.h>

#include "cli/text_output.h"
#include "platform/wide_text.h"

namespace kiv::cli {

bool WriteText(std::FILE* stream, std::string_view text) {
  // What the stream holds goes first, so that the two ways keep their order.
  if (std::fflush(stream) != 0) return false;
  const int descriptor = _fileno(stream);
  const auto handle =
      descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (WriteConsoleText(handle, text) == ConsoleWrite::Written) return true;
  return WriteBytes(stream, text);
}

}  // namespace kiv::cli
