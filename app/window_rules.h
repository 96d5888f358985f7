// Small rules of the main window that hold on any window system.
#pragma once

#include "app/control_ids.h"

namespace kiv {

// The About entry answers its command with the low 4 bits ignored (16 to 31).
constexpr bool IsAboutCommand(unsigned command) {
  return (command & ~0xFu) == AboutCommand;
}

struct IconPosition {
  int x;
  int y;
};

// Where a minimised window draws its icon: centred, the odd pixel to the right and below.
// The divisions are signed and truncate toward zero.
constexpr IconPosition IconPlacement(int clientWidth, int clientHeight, int iconWidth,
                                     int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace kiv
