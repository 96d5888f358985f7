// Where the port layer finds sysfs and the device nodes: "/" or KIV_RTC_SYSROOT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr char SysrootVariable[] = "KIV_RTC_SYSROOT";

class Sysroot {
 public:
  // The variable's value, or the real root when it is unset.
  static Sysroot FromEnvironment();
  // nullopt: the real root.
  explicit Sysroot(std::optional<std::string> directory = std::nullopt);

  // Empty when the root is an existing directory; otherwise a sentence the user can read.
  std::string Check() const;
  // relative carries no leading '/'.
  std::string PathOf(std::string_view relative) const;
  bool IsRealRoot() const { return !directory_.has_value(); }

 private:
  std::optional<std::string> directory_;
};

}  // namespace kiv
