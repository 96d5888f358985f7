// What a screen reader finds in the windows (over AT-SPI): each clock field named by its label
// with the time as its description, the group box by its trimmed title, and no hidden control
// or empty label in a window's tree.
#pragma once

namespace kiv {

// Once, before the first window is shown; later calls do nothing.
void InstallAccessibility();

}  // namespace kiv
