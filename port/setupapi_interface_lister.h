// The present USB printer-class device interfaces that SetupAPI lists, in its order, each
// with the "Port Number" kept under the interface's registry key.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "port/interface_lister.h"
#include "port/port_table.h"

namespace kiv {

// The room for one interface detail: its size field and a path that fits the port table.
// A path SetupAPI says is longer is skipped without being fetched.
inline constexpr std::size_t InterfaceDetailSize = 8 + InterfacePathSize;

class SetupApiInterfaceLister final : public InterfaceLister {
 public:
  SetupApiInterfaceLister() = default;
  ~SetupApiInterfaceLister() override;
  SetupApiInterfaceLister(const SetupApiInterfaceLister&) = delete;
  SetupApiInterfaceLister& operator=(const SetupApiInterfaceLister&) = delete;

  bool OpenSet() override;
  InterfaceLookup Interface(int index, InterfaceRecord& record) override;
  void CloseSet() override;
  std::string_view Error() const override { return error_; }

 private:
  void* set_ = nullptr;  // HDEVINFO; nullptr while no set is held
  alignas(8) std::array<unsigned char, InterfaceDetailSize> detail_{};
  std::string error_;
};

}  // namespace kiv
