// Small rules of the main window that hold on any window system.
#pragma once

#include <string>
#include <string_view>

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

// The clock fields and the labels that name them for a screen reader: the field is read as
// "PC Time" with the time as its value.
struct FieldLabel {
  int field;
  int label;
};
inline constexpr FieldLabel FieldLabels[] = {{PcClockField, PcTimeLabel},
                                             {DeviceClockField, FwTimeLabel}};

// The label of field, 0 when none names it.
constexpr int LabelOfField(int field) {
  for (const FieldLabel& pair : FieldLabels)
    if (pair.field == field) return pair.label;
  return 0;
}

// What a label or a group box's title (UTF-8) names: its text without the mnemonic mark, the
// spaces around it and a closing colon ("PC Time :" names "PC Time", " Timer " "Timer").
inline std::string NameFromLabel(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&&" stands for one
    name.push_back(text[i]);
  }
  const auto trim = [&name] {
    const std::size_t first = name.find_first_not_of(" \t");
    const std::size_t last = name.find_last_not_of(" \t");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  };
  trim();
  // ":" or the full-width colon that CJK labels end with.
  for (const std::string_view colon : {std::string_view(":"), std::string_view("\xef\xbc\x9a")})
    if (name.ends_with(colon)) {
      name.resize(name.size() - colon.size());
      break;
    }
  trim();
  return name;
}

}  // namespace kiv
