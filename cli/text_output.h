// Text to a stream as the user reads it: UTF-8 to a pipe or a file; on Windows, a console
// takes it in wide characters, so that it shows right whatever the console's code page.
#pragma once

#include <cstdio>
#include <string_view>

namespace kiv::cli {

// False when the text did not reach the stream whole (a full disk, a closed pipe).
bool WriteText(std::FILE* stream, std::string_view text);

// The text's bytes as they are, flushed; false as WriteText.
inline bool WriteBytes(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

}  // namespace kiv::cli
