#include "protocol/link_sequence.h"

namespace kiv {

LinkSequence& ProcessSequence() {
  static LinkSequence sequence;
  return sequence;
}

}  // namespace kiv
