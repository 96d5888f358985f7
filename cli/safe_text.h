// Texts that come from a machine or a user (device ID, name, serial, a bad argument), made
// safe to print: nothing in them can move a terminal's cursor, turn the direction of the
// text around, hide in it unseen, or break a JSON document.
#pragma once

#include <string>
#include <string_view>

namespace kiv::cli {

// A text that needs no escape stands as it is, so that it can be pasted back (into
// --machine, say). Any other is written as a shell's $'...' word: printable UTF-8 as it is,
// '\' and '\'' escaped with '\', and each byte of a control character (C0, DEL, C1), of a
// format or direction character (Unicode's class Cf: U+200B, U+202E, U+FEFF, ...), of a line
// or paragraph separator, or of no valid UTF-8, as \xNN. A text that begins with $' is
// written that way too, so that the two forms never meet.
void AppendDisplayText(std::string& out, std::string_view bytes);

// The same, in double quotes when it needs no escape: "SIM0001", or $'\x1b[2J'.
void AppendQuotedText(std::string& out, std::string_view bytes);

// A JSON string literal, quotes included. Control, format and separator characters are \u
// escapes (a pair of them past U+FFFF); each byte that is no valid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view bytes);

// A Prometheus label value, quotes included: a backslash, a quote and a line feed escaped
// as that format wants; other control characters and bytes that are no valid UTF-8 become
// U+FFFD.
void AppendLabelValue(std::string& out, std::string_view bytes);

}  // namespace kiv::cli
