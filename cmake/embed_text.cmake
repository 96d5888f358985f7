# cmake -DINPUT=file -DOUTPUT=header -DNAME=Identifier -P embed_text.cmake
# Writes a header holding the file's bytes as `inline constexpr char NAME[]`, ended by a zero
# byte, so the program carries the file without a second copy of what it says.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${source} at build time; edit that file instead.\n"
  "#pragma once\n\nnamespace kiv {\n\n"
  "inline constexpr char ${NAME}[] = {\n    ${bytes}'\\0'};\n\n}  // namespace kiv\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
