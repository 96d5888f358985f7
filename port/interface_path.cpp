#include "port/interface_path.h"

#include "port/port_table.h"

namespace kiv {

namespace {

// The text after the first occurrence of key and the one separator that follows it.
std::string_view AfterKey(std::string_view path, std::string_view key) {
  const std::size_t at = path.find(key);
  if (at == std::string_view::npos) return {};
  // The 1 skips the separator, whatever it is: for "vid_5e2d" start is 0 + 3 + 1 = 4. A path that
  // ends with the key puts start one past its size, where substr would throw.
  const std::size_t start = at + key.size() + 1;
  if (start > path.size()) return {};
  return path.substr(start);
}

}  // namespace

bool MatchesVendor(std::string_view path) {
  const std::string_view vendor = VendorIdText;
  return AfterKey(path, "vid").substr(0, vendor.size()) == vendor;
}

bool MatchesVendorAnyCase(std::string_view path) {
  // An interface path is at most 255 characters (PortEntry); a longer one is none of ours.
  char lower[256];
  if (path.size() >= sizeof lower) return false;
  for (std::size_t k = 0; k < path.size(); ++k) {
    const char c = path[k];
    lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The view given to MatchesVendor has an explicit length, since lower holds no terminator.
  return MatchesVendor({lower, path.size()});
}

std::string_view ProductIdOf(std::string_view path) {
  return AfterKey(path, "pid").substr(0, 4);
}

bool PassesVendorGate(std::string_view path) {
  const std::string_view gate = VendorGateText;
  return path.size() >= VendorGateOffset + gate.size() &&
         path.substr(VendorGateOffset, gate.size()) == gate;
}

void BuildInterfacePath(std::string& path, std::string_view vendor, std::string_view product,
                        std::string_view instance) {
  // This prefix puts "vid_" at offset 8, where PassesVendorGate looks for it.
  path.assign("\\\\?\\usb#vid_");
  path.append(vendor).append("&pid_").append(product);
  path.append("#").append(instance).append("#").append(PrinterInterfaceClass);
}

std::string_view InstanceOf(std::string_view path) {
  const std::size_t first = path.find('#');
  if (first == std::string_view::npos) return {};
  const std::size_t second = path.find('#', first + 1);
  const std::size_t last = path.rfind('#');
  // In "a#b#c#d" second is 3 and last is 5, which leaves "c". With only two '#' both searches find
  // the same one, and there is no field.
  if (second == std::string_view::npos || last == second) return {};
  return path.substr(second + 1, last - second - 1);
}

void AppendEscapedSerial(std::string& out, std::string_view serial) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const char c : serial) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && c != '#' && c != '%' && c != '\\') {
      out += c;
    } else {
      out += '%';
      // High half first: '#' is 0x23 and becomes "%23".
      out += Hex[byte >> 4];
      out += Hex[byte & 0xF];
    }
  }
}

std::string MachineSerial(std::string_view discoverySerial, std::string_view interfacePath) {
  return std::string(discoverySerial.empty() ? InstanceOf(interfacePath) : discoverySerial);
}

}  // namespace kiv
