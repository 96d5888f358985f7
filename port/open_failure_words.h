// The platform's words for a failed open: its cause and what the user can do, behind
// DescribeOpenFailure.
#pragma once

#include <string>

#include "port/open_failure.h"

namespace kiv {

struct OpenFailureWords {
  std::string cause;
  const char* remedy;  // empty: nothing to suggest
};

OpenFailureWords WordsForOpenFailure(int error, NodeRole role);

}  // namespace kiv
