/*
 * Makes USB printer gadgets in configfs and waits for the device nodes that binding and unbinding
 * bring and remove. Create builds the directory tree and fills its attributes; Bind then writes a
 * controller's name and polls until both the gadget-side and the host-side node exist; Unbind and
 * Remove take this down in reverse. A failing step returns false and leaves its reason in error_,
 * while created_ and bound_ tell Remove what there is to undo. Free helpers list controllers, wait
 * on a path and report figures.
 */
#include "tests/vm/usb_gadget.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace kiv::vm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char GadgetRoot[] = "/sys/kernel/config/usb_gadget/";
constexpr auto NodeLimit = std::chrono::seconds(10);
// devtmpfs and the hub thread give no event a test can wait on; a short poll is the wait.
constexpr auto PollStep = std::chrono::milliseconds(2);

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

std::set<std::string> GadgetNodes() {
  std::set<std::string> nodes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("g_printer")) nodes.insert(entry.path());
  }
  return nodes;
}

}  // namespace

GadgetSpec MachineGadget(int n) {
  return {"machine" + std::to_string(n), 0x5e2d, static_cast<std::uint16_t>(0xa000 + n),
          "KIVVM000" + std::to_string(n), "MFG:KIV;MDL:RTC;"};
}

std::vector<std::string> UdcNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/udc", ec))
    names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting gives an index into the list a stable meaning. The
  // order is by text, so dummy_udc.10 would come before dummy_udc.2.
  std::sort(names.begin(), names.end());
  return names;
}

bool WaitForPath(const std::string& path, bool present, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The path is checked before the clock, so one already in the wanted state passes even with a
    // zero limit.
    if ((access(path.c_str(), F_OK) == 0) == present) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(PollStep);
  }
}

// root_ reads spec_ because the parameter has been moved from; this needs spec_ declared before
// root_ in the class.
UsbGadget::UsbGadget(GadgetSpec spec) : spec_(std::move(spec)), root_(GadgetRoot + spec_.name) {}

UsbGadget::~UsbGadget() {
  Remove();
}

bool UsbGadget::Fail(const std::string& what) {
  error_ = "gadget " + spec_.name + ": " + what;
  return false;
}

bool UsbGadget::Write(const std::string& relative, const std::string& value) {
  const std::string path = root_ + "/" + relative;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  const ssize_t n = write(fd, value.data(), value.size());
  // close may change errno, so it is kept for the message.
  const int error = errno;
  close(fd);
  if (n != static_cast<ssize_t>(value.size()))
    return Fail("write " + path + ": " + (n < 0 ? std::strerror(error) : "short write"));
  return true;
}

bool UsbGadget::Create() {
  const std::string function = "functions/printer." + spec_.name;
  std::error_code ec;
  for (const std::string& dir :
       {std::string(), std::string("strings/0x409"), std::string("configs/c.1"),
        std::string("configs/c.1/strings/0x409"), function}) {
    // A directory that already exists returns false without an error and is accepted. The list
    // names parents before their children.
    if (!fs::create_directory(root_ + "/" + dir, ec) && ec)
      return Fail("mkdir " + root_ + "/" + dir + ": " + ec.message());
  }
  // Set before the attributes are written, so that Remove also clears the tree when one of those
  // writes fails.
  created_ = true;
  // The printer function sends its string's length where the host expects the length of the
  // whole field, two length bytes included: two characters more make the host's copy whole.
  if (!Write("idVendor", Hex4(spec_.vendor)) || !Write("idProduct", Hex4(spec_.product)) ||
      !Write("strings/0x409/manufacturer", "kivRtcUtil test") ||
      !Write("strings/0x409/product", "RTC machine") ||
      (!spec_.serial.empty() && !Write("strings/0x409/serialnumber", spec_.serial)) ||
      !Write("configs/c.1/strings/0x409/configuration", "printer") ||
      !Write("configs/c.1/MaxPower", "100") ||
      !Write(function + "/pnp_string", spec_.deviceId + "  ") ||
      !Write(function + "/q_len", std::to_string(spec_.queueLength)))
    return false;
  fs::create_directory_symlink(root_ + "/" + function, root_ + "/configs/c.1/printer." + spec_.name,
                               ec);
  if (ec) return Fail("link the printer function into the config: " + ec.message());
  return true;
}

// For udc_ dummy_udc.1 this looks for /dummy_hcd.1/ in the class links' targets; the slashes keep
// it from matching dummy_hcd.10. Empty while no such device is listed.
std::string UsbGadget::FindHostNode() const {
  // dummy_udc.N is the device side of dummy_hcd.N.
  const std::string controller = "/dummy_hcd." + udc_.substr(udc_.find('.') + 1) + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/usbmisc", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.find(controller) != std::string::npos)
      return "/dev/usb/" + entry.path().filename().string();
  }
  return {};
}

bool UsbGadget::Bind(const std::string& udc) {
  // Taken before the write to UDC: the new node is recognised only by its absence from this set.
  const auto before = GadgetNodes();
  udc_ = udc;
  if (!Write("UDC", udc)) return false;
  // Set before the waits, so that Remove still unbinds after one of them times out. Both waits
  // share the one deadline.
  bound_ = true;
  const auto deadline = Clock::now() + NodeLimit;
  gadgetNode_.clear();
  while (gadgetNode_.empty()) {
    for (const auto& node : GadgetNodes())
      if (!before.contains(node)) gadgetNode_ = node;
    if (!gadgetNode_.empty()) break;
    if (Clock::now() > deadline) return Fail("no /dev/g_printerN appeared after binding " + udc);
    std::this_thread::sleep_for(PollStep);
  }
  const auto gadgetSeen = Clock::now();
  hostNode_.clear();
  for (;;) {
    hostNode_ = FindHostNode();
    // The class link alone is not enough: the node under /dev must exist too before a test can
    // open it.
    if (!hostNode_.empty() && access(hostNode_.c_str(), F_OK) == 0) break;
    if (Clock::now() > deadline)
      return Fail("the host side enumerated no usblp device behind " + udc);
    std::this_thread::sleep_for(PollStep);
  }
  enumerationTime_ =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gadgetSeen);
  hostClassLink_ = "/sys/class/usbmisc/" + fs::path(hostNode_).filename().string();
  return true;
}

bool UsbGadget::Unbind() {
  // A lone newline is an empty controller name, which makes configfs unbind the gadget.
  if (!Write("UDC", "\n")) return false;
  bound_ = false;
  if (!hostNode_.empty() && !WaitForPath(hostNode_, false, NodeLimit))
    return Fail(hostNode_ + " still present after unbinding");
  return true;
}

void UsbGadget::Remove() {
  if (!created_) return;
  created_ = false;
  std::error_code ec;
  // Waits for the host side to let go, so that the next gadget on this controller is not
  // taken for this one.
  if (bound_) Unbind();
  const std::string function = "functions/printer." + spec_.name;
  // The link goes first, since configfs refuses to remove a function that a configuration still
  // links to.
  fs::remove(root_ + "/configs/c.1/printer." + spec_.name, ec);
  // configfs wants rmdir on each group, innermost first; files vanish with their group.
  for (const std::string& dir :
       {std::string("configs/c.1/strings/0x409"), std::string("configs/c.1"), function,
        std::string("strings/0x409"), std::string()})
    rmdir((root_ + "/" + dir).c_str());
}

void ReportFigure(const std::string& text) {
  std::printf("figure: %s\n", text.c_str());
  std::fflush(stdout);
  if (const char* results = std::getenv("KIV_VM_RESULTS")) {
    // Append mode keeps the figures of earlier calls.
    if (FILE* out = std::fopen(results, "a")) {
      std::fprintf(out, "KIV-FIGURE %s\n", text.c_str());
      std::fclose(out);
    }
  }
}

}  // namespace kiv::vm
