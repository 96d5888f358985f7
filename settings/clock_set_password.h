// The setting ClockSetPassword: the key every SetRTCDirect is sealed under. It is kept
// here only; nothing shows, prints or logs it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kiv {

inline constexpr char ClockSetPasswordKey[] = "ClockSetPassword";
inline constexpr char ClockSetPasswordVariable[] = "KIV_CLOCK_SET_PASSWORD";
inline constexpr std::size_t ClockSetPasswordMax = 20;
// Why a value is not taken; said by the windows at start and by kivrtc.
inline constexpr char PasswordRefusedText[] =
    "The setting ClockSetPassword is refused: it must be ASCII text of at most 20 characters.";

class ClockSetPassword {
 public:
  // Not usable: nothing may be sealed under it.
  ClockSetPassword() = default;
  // Usable when value is ASCII text of at most 20 characters; otherwise nothing is kept.
  explicit ClockSetPassword(std::string_view value);

  static bool Acceptable(std::string_view value);

  bool Usable() const { return usable_; }
  // The key for sealing; empty when not usable.
  std::string_view Key() const { return {text_, usable_ ? length_ : 0}; }

 private:
  char text_[ClockSetPasswordMax + 1]{};
  std::size_t length_ = 0;
  bool usable_ = false;
};

}  // namespace kiv
