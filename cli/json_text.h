// Pieces of the report's text that the machine report and the drift report both write.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/safe_text.h"

namespace kiv::cli {

inline std::string FormatNumber(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// `"key":`, after a comma unless it opens its object.
inline void JsonField(std::string& out, const char* key) {
  if (!out.empty() && out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

inline void JsonNumber(std::string& out, const char* key, std::optional<double> value,
                       const char* format = "%.3f") {
  JsonField(out, key);
  out += value ? FormatNumber(format, *value) : "null";
}

inline void JsonBool(std::string& out, const char* key, bool value) {
  JsonField(out, key);
  out += value ? "true" : "false";
}

// The text, or none when it is empty (null in JSON).
inline std::optional<std::string> NonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// `"key":"text"` made safe as a JSON string, or `"key":null`.
inline void JsonText(std::string& out, const char* key, const std::optional<std::string>& value) {
  JsonField(out, key);
  if (value)
    AppendJsonString(out, *value);
  else
    out += "null";
}

}  // namespace kiv::cli
