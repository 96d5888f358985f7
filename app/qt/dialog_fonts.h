// The forms give their template fonts in points; their pixel geometry was computed from
// those fonts on a 96-dpi screen, so the fonts are pinned to the same pixel size.
#pragma once

#include <QFont>
#include <QWidget>
#include <cmath>

namespace kiv {

inline constexpr double FormDotsPerInch = 96.0;

inline void ApplyTemplateFont(QWidget& form) {
  QFont font = form.font();
  if (font.pointSizeF() > 0)
    font.setPixelSize(static_cast<int>(std::lround(font.pointSizeF() * FormDotsPerInch / 72.0)));
  form.setFont(font);
}

}  // namespace kiv
