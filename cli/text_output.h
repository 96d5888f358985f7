// Text to a stream as the user reads it: UTF-8 to a pipe or a file; on Windows, a console
// takes it in wide characters, so that it shows right whatever the console's code page.
#pragma once

#include <cstdio>
#include <string_view>

namespace kiv::cli {

// False when the text did not reach the stream whole (a full disk, a closed pipe).
bool WriteText(std::FILE* stream, std::string_view text);

}  // namespace kiv::cli
