#include "cli/text_output.h"

namespace kiv::cli {

bool WriteText(std::FILE* stream, std::string_view text) {
  return WriteBytes(stream, text);
}

}  // namespace kiv::cli
