// Texts that come from a machine (device ID, name), made safe to print: nothing in them can
// move a terminal's cursor or break a JSON document.
#pragma once

#include <string>
#include <string_view>

namespace kiv::cli {

// Valid UTF-8 that is no control character stands as it is; a backslash is doubled; control
// characters (C0, DEL, C1) and bytes that are no valid UTF-8 become \xNN, one per byte.
void AppendDisplayText(std::string& out, std::string_view bytes);

// A JSON string literal, quotes included. Control characters are \u escapes; each byte that
// is no valid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view bytes);

// A Prometheus label value, quotes included: a backslash, a quote and a line feed escaped
// as that format wants; other control characters and bytes that are no valid UTF-8 become
// U+FFFD.
void AppendLabelValue(std::string& out, std::string_view bytes);

}  // namespace kiv::cli
