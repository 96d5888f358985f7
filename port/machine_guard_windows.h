// The guard of port/machine_guard.h as the Windows port layer takes it around each open.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

class HeldMachineGuard {
 public:
  HeldMachineGuard() = default;
  HeldMachineGuard(const HeldMachineGuard&) = delete;
  HeldMachineGuard& operator=(const HeldMachineGuard&) = delete;
  ~HeldMachineGuard() { Let(); }

  // Takes the machine's guard without waiting. False when another program of this project, or
  // another port of this process, has the machine (the port is in use). Where no guard can be
  // made, the machine is opened unguarded: the driver still has its say.
  bool Take(std::string_view interfacePath);
  // Lets it go; on the thread that took it (a mutex belongs to its thread).
  void Let();

 private:
  void* mutex_ = nullptr;
  std::string name_;
};

}  // namespace kiv
