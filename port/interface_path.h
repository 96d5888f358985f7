// The tests that discovery and the open make on an interface path, and the path's form.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The platform's interface class of USB printer-class devices, as it ends a path.
inline constexpr char PrinterInterfaceClass[] = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
inline constexpr std::size_t VendorGateOffset = 8;

// The 4 characters after the first "vid" and one separator are exactly the vendor ID.
bool MatchesVendor(std::string_view path);
// MatchesVendor on the path in lower case: a device notice may spell the path as the
// device's instance id does (VID_5E2D).
bool MatchesVendorAnyCase(std::string_view path);
// Up to 4 characters after the first "pid" and one separator; empty without "pid".
std::string_view ProductIdOf(std::string_view path);
// "vid_5e2d" at character offset 8 exactly; what the open demands.
bool PassesVendorGate(std::string_view path);

// \\?\usb#vid_<vendor>&pid_<product>#<instance>#{printer class}
void BuildInterfacePath(std::string& path, std::string_view vendor, std::string_view product,
                        std::string_view instance);

// The instance field: what stands between the second '#' and the last one. A '#' inside
// it (Windows makes one of each '\' of a device instance ID) stays in it.
std::string_view InstanceOf(std::string_view path);

// The serial a machine is known by, in its drift state and on kivrtc's command line: the USB
// serial as discovery read it, else the instance field of its interface path (Linux: the
// device's place; Windows: its instance ID part).
std::string MachineSerial(std::string_view discoverySerial, std::string_view interfacePath);

// A USB serial as an instance field: each byte that is not printable ASCII, and each '#',
// '%' and '\', becomes %XX (upper-case hex), so that the field holds no separator and two
// serials never give the same field.
void AppendEscapedSerial(std::string& out, std::string_view serial);

}  // namespace kiv
