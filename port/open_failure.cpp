/*
 * Joins node, cause and remedy into one text; the full stop after the cause is added here, so
 * causes come without one.
 */
#include "port/open_failure.h"

#include "port/open_failure_words.h"

namespace kiv {

std::string DescribeOpenFailure(std::string_view node, int error, NodeRole role) {
  if (error == 0) return {};
  const OpenFailureWords words = WordsForOpenFailure(error, role);
  std::string text;
  text.append("Cannot open ").append(node).append(": ").append(words.cause).append(".");
  if (words.remedy[0] != '\0') text.append(" ").append(words.remedy);
  return text;
}

}  // namespace kiv
