// Pieces of the report's text that the machine report and the drift report both write.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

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

}  // namespace kiv::cli
