// Choosing the machine at start: probing every listed port, the "Port Select" rows, and
// the port in use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/machine_probe.h"
#include "app/text_catalog.h"
#include "app/window_seams.h"
#include "port/port_operations.h"
#include "port/port_table.h"
#include "protocol/command_exchange.h"

namespace kiv {

inline constexpr std::int32_t NoPort = -1;
inline constexpr std::int32_t PortSelectOpen =
    -2;  // also left when the dialog closes without a choice

// Why the port layer could list no machines at all, as a sentence; empty when it could.
class DiscoveryErrors {
 public:
  virtual ~DiscoveryErrors() = default;
  virtual std::string_view DiscoveryError() const = 0;
  // Why the last open of port index failed, with what to do, as a sentence; empty when it
  // opened (or nothing is known).
  virtual std::string OpenFailure(std::int32_t index) const {
    static_cast<void>(index);
    return {};
  }
  // The maker's interfaces that the last listing found beyond the table's 8 entries.
  virtual std::int32_t MachinesBeyondTable() const { return 0; }
};

// Asked before "Port Select" runs for several answering machines, and told when it closed.
class PortSelectGate {
 public:
  virtual ~PortSelectGate() = default;
  // False: the dialog is not shown and the choice stays declined (CurrentPort -2).
  virtual bool MayRunPortSelect() = 0;
  virtual void PortSelectClosed() = 0;
};

class DeviceConnection {
 public:
  DeviceConnection(PortOperations& ports, Link& link, OwnerlessMessageBox& boxes,
                   PortSelectRunner& portSelect, const DiscoveryErrors* discovery = nullptr);
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Probes every port and chooses: the chosen index, -1 when none answered, -2 when the
  // "Port Select" dialog closed without a choice. Every probed port is closed again.
  std::int32_t SelectDevice(bool warn);
  // SelectDevice, then opens and primes the chosen port, which stays open.
  bool ConnectDevice(bool warn);
  // Closes the port in use and forgets it; false when none is in use.
  bool CloseCurrentPort();

  // The "Port Select" dialog's part, from its set-up to its choice.
  void BeginPortSelect();
  void FillPortSelectRows(PortSelectList& list);
  void TakeMarkedPort(const PortSelectList& list);

  // None (the default): the dialog runs whenever several machines answer.
  void SetPortSelectGate(PortSelectGate* gate) { gate_ = gate; }
  // None (the default): the connection's own port layer and link probe one port after
  // another.
  void SetMachineProber(MachineProber* prober) { prober_ = prober != nullptr ? prober : &serial_; }
  // The machines that answered the last probe, told apart by their interface paths; empty
  // for none.
  std::string FoundMachines() const;

  // The machine is gone: its ID text no longer applies.
  void ForgetDeviceId() { DeviceIdText_[0] = '\0'; }

  std::int32_t CurrentPort() const { return CurrentPort_; }
  std::int32_t FoundCount() const { return FoundCount_; }
  std::span<const std::int32_t> FoundList() const {
    return std::span<const std::int32_t>(FoundList_).first(static_cast<std::size_t>(FoundCount_));
  }
  const char* DeviceIdText() const { return DeviceIdText_; }
  const char* DeviceNameText() const { return DeviceNameText_; }
  // The last probe's ports that could not be opened, one sentence a line; empty for none.
  const std::string& OpenFailureText() const { return openFailures_; }
  // "Port Select", or with more machines attached than the table holds, that it shows the
  // first 8 of them; in the catalog's language.
  std::string PortSelectTitle(const TextCatalog& texts = TextCatalog()) const;

 private:
  // Probes over the connection's own port layer and link, in port order.
  class SerialProber final : public MachineProber {
   public:
    explicit SerialProber(DeviceConnection& owner) : owner_(owner) {}
    void ProbePorts(std::span<const std::int32_t> ports, bool withName,
                    std::span<ProbeResult> results) override;

   private:
    DeviceConnection& owner_;
  };

  void InitLinkFor(std::int32_t port);
  // The probe of these ports (every listed one, or FoundList), into results_.
  void Probe(std::span<const std::int32_t> ports, bool withName);

  PortOperations& ports_;
  Link& link_;
  OwnerlessMessageBox& boxes_;
  PortSelectRunner& portSelect_;
  const DiscoveryErrors* discovery_;
  PortSelectGate* gate_ = nullptr;
  SerialProber serial_{*this};
  MachineProber* prober_ = &serial_;
  // Sized once: a probe fills as many as it probes.
  std::array<ProbeResult, PortTableSize> results_{};

  std::int32_t CurrentPort_ = NoPort;
  std::array<std::int32_t, PortTableSize> FoundList_{};
  std::int32_t FoundCount_ = 0;
  char DeviceIdText_[DeviceTextSize]{};
  char DeviceNameText_[DeviceTextSize]{};
  std::string openFailures_;
  std::int32_t listed_ = 0;
  std::int32_t beyondTable_ = 0;
  std::int32_t beyondTableSaid_ = 0;  // said on stderr; said again only when it changes
};

}  // namespace kiv
