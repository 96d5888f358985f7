// The name of a machine's guard (the Windows programs' named mutex): the same for one machine
// however its path is written, another for every other, and a name Windows takes.
#include "port/machine_guard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "port/interface_path.h"
#include "port/port_table.h"

namespace kiv {
namespace {

TEST(MachineGuardTest, OneNamePerMachineWhateverTheCaseOfItsPath) {
  const std::string path =
      "\\\\?\\usb#vid_5e2d&pid_a001#sim0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_EQ(MachineGuardName(path), MachineGuardName(upper));
  std::set<std::string> names;
  for (const char* serial : {"sim0001", "sim0002", "sim0010", "sim1000", "1-3", ""}) {
    const std::string other =
        std::string("\\\\?\\usb#vid_5e2d&pid_a001#") + serial + "#" + PrinterInterfaceClass;
    EXPECT_TRUE(names.insert(MachineGuardName(other)).second) << serial;
  }
  // The whole path counts, not only its start: the product and the class too.
  EXPECT_NE(MachineGuardName(path), MachineGuardName(path.substr(0, path.size() - 1)));
  // A kernel object name: the namespace, then no backslash, and far below MAX_PATH (260) for
  // the longest interface path.
  const std::string longest = MachineGuardName(std::string(InterfacePathSize - 1, 'x'));
  EXPECT_TRUE(longest.starts_with("Global\\kivRtcUtil-machine-"));
  EXPECT_EQ(longest.find('\\', 7), std::string::npos);
  EXPECT_LT(longest.size(), 260u);
}

}  // namespace
}  // namespace kiv
