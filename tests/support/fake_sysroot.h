// A sysroot in a temporary directory with usblp machines laid out as sysfs shows them:
// sys/class/usbmisc/lpN -> ../../devices/<bus path>/<device>/<device>:1.0/usbmisc/lpN, the
// device's idVendor, idProduct and serial, the interface's bInterfaceClass, and dev/usb/lpN.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kiv::testing {

struct UsbInterfaceSpec {
  std::string vendor = "5e2d";
  std::string product = "a001";
  std::optional<std::string> serial = "SIM0001";  // nullopt: the device has none
  std::string interfaceClass = "07";
  std::string usbDevice{};  // empty: "1-K" for the K-th device added
  std::string busPath = "platform/kiv_sim_hcd.0/usb1";
  int lp = -1;  // -1: the lowest free N
  bool hasProduct = true;
  bool node = true;  // a socket file at dev/usb/lpN that nobody listens on
};

class FakeSysroot {
 public:
  // below: a directory under /tmp that the root is made in, empty for /tmp itself; it is
  // removed with the root once empty. Deep enough, it gives a root whose socket paths do
  // not fit sockaddr_un.
  explicit FakeSysroot(const std::string& below = {});
  ~FakeSysroot();
  FakeSysroot(const FakeSysroot&) = delete;
  FakeSysroot& operator=(const FakeSysroot&) = delete;

  const std::string& Root() const { return root_; }
  // Lays out one interface and returns its N.
  int Add(const UsbInterfaceSpec& spec = {});
  std::string NodePath(int lp) const;
  // A listening SOCK_SEQPACKET socket at dev/usb/lpN; the fixture closes it.
  int Listen(int lp);
  // Makes path (relative to the root) a symbolic link to target.
  void Link(const std::string& path, const std::string& target);
  void WriteFile(const std::string& path, const std::string& text);
  // A relative link target that climbs past the top of any root to the absolute path, as a
  // hostile link would.
  static std::string ClimbTo(const std::string& absolute);

 private:
  std::string root_;
  std::vector<bool> used_;
  int devices_ = 0;
  // A SOCK_SEQPACKET socket bound at dev/usb/lpN.
  int Bind(int lp);

  std::vector<int> listeners_;
  std::vector<std::string> belowDirectories_;  // outermost first
};

// The accepted connection, or -1 when none came within the milliseconds.
int AcceptWithin(int listener, int milliseconds);
bool SendMessage(int fd, std::span<const std::uint8_t> bytes);
// One message; nullopt when none came within the milliseconds or the peer has gone.
std::optional<std::vector<std::uint8_t>> ReceiveMessage(int fd, int milliseconds);

}  // namespace kiv::testing
