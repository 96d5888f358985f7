/*
 * Finds usblp printers through sysfs. OpenSet checks the root, scans the class directory once for
 * the highest lpN and keeps descriptors for the root and that directory. Interface then reads the
 * attributes of lpN afresh for the index asked, builds its path and looks at its device node.
 * Directories and nodes below the root are opened through OpenInTree, which confines the walk when
 * a test root is set. CloseSet drops the descriptors and the highest index, after which Interface
 * answers NoMoreItems until the next OpenSet.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>

#include "port/interface_path.h"
#include "port/port_table.h"
#include "port/sysfs_interface_lister.h"
#include "port/tree_node.h"

namespace kiv {

namespace {

constexpr char UsbmiscClass[] = "sys/class/usbmisc";
constexpr char PrinterClassCode[] = "07";

// One sysfs attribute without its trailing newline; nullopt when it cannot be read.
// Non-blocking, so that something other than a file under a test root cannot stall us.
std::optional<std::string> ReadAttribute(int directory, const char* name) {
  Descriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  std::array<char, 4096> buffer;
  // One read is enough, since sysfs hands over a short attribute whole; text beyond 4096 bytes
  // would be cut.
  const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
  if (n < 0) return std::nullopt;
  std::string value(buffer.data(), static_cast<std::size_t>(n));
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

}  // namespace

std::optional<int> LpIndexOf(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 2) != "lp") return std::nullopt;
  const std::string_view digits = name.substr(2);
  // lp0 passes but lp07 does not, so lp7 and lp07 cannot both claim index 7.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so lp1x leaves end short of the
  // name's end and is refused. A number too large for int sets error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

SysfsInterfaceLister::SysfsInterfaceLister(Sysroot sysroot) : sysroot_(std::move(sysroot)) {}

SysfsInterfaceLister::~SysfsInterfaceLister() {
  CloseSet();
}

bool SysfsInterfaceLister::OpenSet() {
  CloseSet();
  error_ = sysroot_.Check();
  if (!error_.empty()) return false;
  // The path ends in a slash: "/" for the real root, "/tmp/t/" for a test root "/tmp/t".
  rootPath_ = sysroot_.PathOf("");
  Descriptor root(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return false;
  // No usbmisc class means no usblp device has ever been bound: no set, and no fault.
  const int directory = OpenInTree(root.get(), rootPath_.c_str(), UsbmiscClass,
                                   O_RDONLY | O_DIRECTORY, !sysroot_.IsRealRoot());
  if (directory < 0) return false;
  // closedir also closes the descriptor its stream was made from, so the stream gets a duplicate
  // and directory stays open for classDirectory_.
  DIR* listing = ::fdopendir(::dup(directory));
  if (listing == nullptr) {
    ::close(directory);
    return false;
  }
  while (const dirent* item = ::readdir(listing)) {
    const std::optional<int> index = LpIndexOf(item->d_name);
    // Gaps in the numbering are allowed: with lp0 and lp3 the highest index is 3, and Interface
    // answers Skipped for 1 and 2.
    if (index && *index > highestIndex_) highestIndex_ = *index;
  }
  ::closedir(listing);
  classDirectory_ = directory;
  // root closes its own descriptor when this function returns, so the member needs a duplicate.
  rootDirectory_ = ::dup(root.get());
  return rootDirectory_ >= 0;
}

InterfaceLookup SysfsInterfaceLister::Interface(int index, InterfaceRecord& record) {
  if (classDirectory_ < 0 || index < 0 || index > highestIndex_)
    return InterfaceLookup::NoMoreItems;
  const std::string name = "lp" + std::to_string(index);
  const std::string deviceLink = std::string(UsbmiscClass) + "/" + name + "/device";
  Descriptor interface(Open(deviceLink, O_PATH | O_DIRECTORY));
  if (!interface.valid()) return InterfaceLookup::Skipped;
  // An unreadable attribute is an empty optional, which equals no text, so that interface is
  // skipped as well.
  if (ReadAttribute(interface.get(), "bInterfaceClass") != PrinterClassCode)
    return InterfaceLookup::Skipped;
  // The link leads to the USB interface; the directory above it is the USB device, which holds the
  // identifiers and the serial.
  Descriptor device(Open(deviceLink + "/..", O_PATH | O_DIRECTORY));
  if (!device.valid()) return InterfaceLookup::Skipped;
  const std::optional<std::string> vendor = ReadAttribute(device.get(), "idVendor");
  const std::optional<std::string> product = ReadAttribute(device.get(), "idProduct");
  if (!vendor || !product) return InterfaceLookup::Skipped;
  serial_ = ReadAttribute(device.get(), "serial").value_or("");
  path_.clear();
  if (!serial_.empty()) {
    std::string instance;
    AppendEscapedSerial(instance, serial_);
    BuildInterfacePath(path_, *vendor, *product, instance);
  }
  // Without a serial, or with one too long for the path, the USB device's own directory name
  // (1-1, 2-1.3, ...) tells it apart.
  if (path_.empty() || path_.size() >= InterfacePathSize) {
    char resolved[PATH_MAX];
    const std::string parent = sysroot_.PathOf(deviceLink) + "/..";
    // realpath follows the device link before it applies "..", so the last component names the USB
    // device and not lpN.
    if (::realpath(parent.c_str(), resolved) == nullptr) return InterfaceLookup::Skipped;
    const std::string_view full(resolved);
    BuildInterfacePath(path_, *vendor, *product, full.substr(full.rfind('/') + 1));
  }
  // The record is filled before the node is examined, so an Unusable answer still tells which
  // machine it is about.
  record.interfacePath = path_;
  record.serial = serial_;
  record.portNumber = static_cast<std::uint8_t>(index);
  record.node = index;
  // Only the place is looked at (O_PATH reaches no driver); the open checks it again.
  Descriptor node(Open("dev/usb/" + name, O_PATH));
  struct stat status {};
  if (!node.valid() || ::fstat(node.get(), &status) != 0) {
    problem_ = "it has no device node dev/usb/" + name;
    record.problem = problem_;
    return InterfaceLookup::Unusable;
  }
  if (MachineNodeKind(status, sysroot_.IsRealRoot()) == NodeKind::None) {
    problem_ = "dev/usb/" + name +
               (sysroot_.IsRealRoot() ? " is no usblp character device"
                                      : " is no socket or character device");
    record.problem = problem_;
    return InterfaceLookup::Unusable;
  }
  return InterfaceLookup::Found;
}

int SysfsInterfaceLister::Open(const std::string& relative, int flags) const {
  return OpenInTree(rootDirectory_, rootPath_.c_str(), relative.c_str(), flags,
                    !sysroot_.IsRealRoot());
}

void SysfsInterfaceLister::CloseSet() {
  if (classDirectory_ >= 0) ::close(classDirectory_);
  if (rootDirectory_ >= 0) ::close(rootDirectory_);
  // Back at -1, the members make a second call close nothing.
  classDirectory_ = -1;
  rootDirectory_ = -1;
  highestIndex_ = -1;
}

}  // namespace kiv
