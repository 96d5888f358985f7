// The focused row's frame in "Port Select", drawn by both windows: the list's own mark (the
// style's faint frame in Qt, the list view's dotted XOR rectangle) stands out from a marked
// row by 1.2:1 to 1.3:1, where WCAG 2 asks 3:1 of a focus indicator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kiv {

struct Rgb {
  std::uint8_t r, g, b;
};

// WCAG 2's contrast ratio of two colours, 1 to 21.
inline double ContrastRatio(Rgb a, Rgb b) {
  const auto luminance = [](Rgb c) {
    const auto channel = [](std::uint8_t v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Of the palette's two text colours (on the window, on a marked row), the one that stands out
// more from the row's background.
inline Rgb FocusFrameColour(Rgb background, Rgb text, Rgb highlightedText) {
  return ContrastRatio(text, background) >= ContrastRatio(highlightedText, background)
             ? text
             : highlightedText;
}

// Pixels at 96 DPI, along the row's outer edges.
inline constexpr int FocusFrameWidth = 2;

}  // namespace kiv
