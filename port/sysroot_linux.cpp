/*
 * Settles which root the port layer works under and puts it in front of relative paths. A variable
 * that is set but empty is not the real root: it makes a test root that Check refuses.
 */
#include <sys/stat.h>

#include <cstdlib>

#include "port/sysroot.h"

namespace kiv {

Sysroot Sysroot::FromEnvironment() {
  const char* value = std::getenv(SysrootVariable);
  if (value == nullptr) return Sysroot();
  return Sysroot(std::string(value));
}

Sysroot::Sysroot(std::optional<std::string> directory) : directory_(std::move(directory)) {}

std::string Sysroot::Check() const {
  if (!directory_) return {};
  struct stat status {};
  if (!directory_->empty() && ::stat(directory_->c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return {};
  return std::string(SysrootVariable) + " is set to \"" + *directory_ +
         "\", which is not an existing directory.";
}

std::string Sysroot::PathOf(std::string_view relative) const {
  std::string path = directory_ ? *directory_ : std::string();
  path.append("/").append(relative);
  return path;
}

}  // namespace kiv
