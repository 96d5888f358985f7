#include "settings/clock_set_password.h"

#include <algorithm>
#include <cstring>

namespace kiv {

bool ClockSetPassword::Acceptable(std::string_view value) {
  // A zero byte would end the key early when it is sealed.
  return value.size() <= ClockSetPasswordMax && std::all_of(value.begin(), value.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte != 0 && byte < 0x80;
         });
}

ClockSetPassword::ClockSetPassword(std::string_view value) {
  if (!Acceptable(value)) return;
  std::memcpy(text_, value.data(), value.size());
  length_ = value.size();
  usable_ = true;
}

}  // namespace kiv
