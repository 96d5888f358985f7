// Windows: a simulated machine made visible as a present USB printer-class device interface,
// as usbprint.sys makes a real one: a device USB\VID_xxxx&PID_xxxx\<serial>, its interface
// of class {28D78FAD-5A12-11D1-AE5B-0000F803A8C2} marked Linked, a "Port Number", and under
// the interface path an object directory whose "pipe01" leads to the machine's named pipe.
// All of it lives only while this object holds it; Remove and the destructor take it away.
#pragma once

#include <string>

namespace kiv {

struct InterfaceFacts {
  std::string instanceId;  // USB\VID_5E2D&PID_A001\SIM0001
  bool printerInterface = true;
  unsigned portNumber = 0;
  std::string pipeName;  // the pipe's name under \\.\pipe\ (and \Device\NamedPipe\)
};

class InterfaceRegistration {
 public:
  InterfaceRegistration() = default;
  ~InterfaceRegistration() { Remove(); }
  InterfaceRegistration(const InterfaceRegistration&) = delete;
  InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

  // False with error set, and nothing left registered, when any step fails.
  bool Add(const InterfaceFacts& facts, std::string& error);
  // The interface path that discovery will list; empty without a printer interface.
  const std::string& InterfacePath() const { return path_; }
  // Unlinks the interface, removes it and the device, and closes the objects. True when
  // everything went; running it again does nothing.
  bool Remove();

 private:
  void* set_ = nullptr;            // HDEVINFO of the one device
  unsigned char device_[32]{};     // SP_DEVINFO_DATA
  unsigned char interface_[32]{};  // SP_DEVICE_INTERFACE_DATA
  bool hasInterface_ = false;
  void* directory_ = nullptr;  // the object directory \??\<path>
  void* link_ = nullptr;       // its symbolic link pipe01
  std::string path_;
  std::string controlKey_;  // the interface's key under DeviceClasses
};

}  // namespace kiv
