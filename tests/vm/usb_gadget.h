// A USB printer gadget made through configfs, bound to a dummy_hcd controller so that the same
// kernel sees it as a usblp printer. Only meaningful inside the test VM (root, configfs mounted).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::vm {

struct GadgetSpec {
  std::string name;  // directory under usb_gadget/ and the printer function's instance name
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string serial;    // empty: the device has no serial number string
  std::string deviceId;  // the IEEE 1284 device ID the host reads, as it should arrive
  unsigned queueLength = 10;
};

// The maker's machine n (from 1): product 0xa000 + n, serial KIVVM000n.
GadgetSpec MachineGadget(int n);

// The controllers that can take a gadget, in name order (dummy_udc.0, dummy_udc.1, ...).
std::vector<std::string> UdcNames();

// Waits for path to exist (or, with present false, to be gone). False when the limit passed.
bool WaitForPath(const std::string& path, bool present, std::chrono::milliseconds limit);

class UsbGadget {
 public:
  explicit UsbGadget(GadgetSpec spec);
  ~UsbGadget();
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  bool Create();
  // Binds to udc and waits for the gadget-side node and the host-side usblp node of this
  // gadget. The caller must have closed any descriptor of an earlier binding's gadget node.
  bool Bind(const std::string& udc);
  // Unplugs: the host sees the device go away. Waits until its usblp node is gone.
  bool Unbind();
  void Remove();

  const GadgetSpec& Spec() const { return spec_; }
  const std::string& Udc() const { return udc_; }
  const std::string& GadgetNode() const { return gadgetNode_; }        // /dev/g_printerN
  const std::string& HostNode() const { return hostNode_; }            // /dev/usb/lpN
  const std::string& HostClassLink() const { return hostClassLink_; }  // /sys/class/usbmisc/lpN
  // Time from the gadget node's appearance to the host node's.
  std::chrono::microseconds EnumerationTime() const { return enumerationTime_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& what);
  bool Write(const std::string& relative, const std::string& value);
  std::string FindHostNode() const;

  GadgetSpec spec_;
  std::string root_;
  std::string udc_;
  std::string gadgetNode_;
  std::string hostNode_;
  std::string hostClassLink_;
  std::chrono::microseconds enumerationTime_{0};
  std::string error_;
  bool created_ = false;
  bool bound_ = false;
};

// Appends "KIV-FIGURE <text>" to the VM's result channel (KIV_VM_RESULTS) and prints it.
void ReportFigure(const std::string& text);

}  // namespace kiv::vm
