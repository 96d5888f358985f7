// The port layer: the one port table, the time limits and the device nodes behind them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/interface_lister.h"
#include "port/port_backend.h"
#include "port/port_discovery.h"
#include "port/port_operations.h"
#include "port/port_table.h"
#include "port/port_transfer.h"

namespace kiv {

inline constexpr std::uint32_t InitialReadTimeout = 50;
inline constexpr std::uint32_t InitialWriteTimeout = 30;
inline constexpr std::uint32_t DrainWriteTimeout = 50;
inline constexpr std::uint32_t DrainBufferSize = 512;
// A drain takes what a port holds until nothing more has come for this long: enough for
// what is already on its way over the bus, short beside any command's reply time limit.
inline constexpr std::uint32_t DrainQuietMilliseconds = 10;
// ... but no longer than this, however much a machine keeps sending.
inline constexpr std::uint32_t DrainLimitMilliseconds = 250;
inline constexpr char DataStreamName[] = "pipe01";
// usblp hands a reply over in reads of at most its 1024-byte buffer; a read that fills it
// may be followed by the rest, or by a read of 0 bytes when the reply was exactly that long.
inline constexpr std::uint32_t DriverReadChunk = 1024;

class PortLayer final : public PortOperations {
 public:
  // A polled backend (Linux). capacity: the table's entries, PortTableSize for the window's.
  PortLayer(std::unique_ptr<InterfaceLister> lister, std::unique_ptr<PortBackend> backend,
            WriteTimeoutNotifier* notifier = nullptr, int capacity = PortTableSize);
  PortLayer(std::unique_ptr<InterfaceLister> lister, std::unique_ptr<PortTransfer> transfer,
            WriteTimeoutNotifier* notifier = nullptr, int capacity = PortTableSize);
  // Closes the ports still open.
  ~PortLayer() override;
  PortLayer(const PortLayer&) = delete;
  PortLayer& operator=(const PortLayer&) = delete;

  std::int32_t EnumeratePorts() override;
  const PortEntry* GetPortEntry(std::int32_t index) const override;
  int OpenPort(int index, std::string_view streamName) override;
  int ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) override;
  int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) override;
  void SetReadTimeout(std::uint32_t milliseconds) override { readTimeout_ = milliseconds; }
  std::uint32_t DrainPort(int index) override;
  void ClosePort(int index) override;

  // None: a write that times out fails without a notice.
  void SetWriteTimeoutNotifier(WriteTimeoutNotifier* notifier) { notifier_ = notifier; }

  // Empty unless the last EnumeratePorts found the platform's set unusable (a
  // KIV_RTC_SYSROOT that is not a directory; SetupAPI that cannot list the interfaces);
  // then a sentence the user can be shown.
  std::string_view DiscoveryError() const { return discoveryError_; }
  // The maker's interfaces that the last EnumeratePorts saw but did not record, and why.
  const std::vector<LeftOutInterface>& LeftOut() const { return leftOut_; }
  // Of those, the ones the table had no room for.
  std::int32_t LeftOutForRoom() const;
  // The device node that discovery recorded for an entry; -1 for none.
  int Node(int index) const;
  // The device's serial as discovery read it; empty when the interface path tells it.
  std::string_view Serial(int index) const;
  // errno of the last OpenPort that failed (EBUSY: another program holds the port;
  // EACCES: no permission), 0 after one that succeeded; on Windows too.
  int LastOpenError() const { return lastOpenError_; }
  // The same for the last OpenPort of one entry since the last EnumeratePorts.
  int OpenError(int index) const;
  // The device node behind an entry, as the user knows it; empty for none.
  std::string NodeName(int index) const;
  // The open name of the last open that got past the gate: interfacePath, "\", stream name.
  std::string_view OpenName() const { return openName_.data(); }

  // True when the last read or write failed outright (the port broke: an unplug gives EIO or
  // ENODEV, a simulated machine's end a hangup), not when it only ran out of time.
  bool LastTransferBroke() const { return lastTransferBroke_; }

  std::uint32_t ReadTimeout() const { return readTimeout_; }
  std::uint32_t WriteTimeout() const { return writeTimeout_; }
  PortTableView Table() const { return {entries_, count_}; }
  int Capacity() const { return static_cast<int>(entries_.size()); }

 private:
  PortEntry* Entry(int index);
  bool EnsureOpen(int index, PortEntry& entry);
  void CloseAll();

  std::unique_ptr<InterfaceLister> lister_;
  std::unique_ptr<PortTransfer> transfer_;
  WriteTimeoutNotifier* notifier_;
  // Sized once, at construction.
  std::vector<PortEntry> entries_;
  std::int32_t count_ = 0;
  std::vector<EntrySide> sides_;
  std::uint32_t readTimeout_ = InitialReadTimeout;
  std::uint32_t writeTimeout_ = InitialWriteTimeout;
  std::string discoveryError_;
  int lastOpenError_ = 0;
  bool lastTransferBroke_ = false;
  std::vector<int> openErrors_;
  std::vector<LeftOutInterface> leftOut_;
  std::array<char, InterfacePathSize + sizeof DataStreamName + 1> openName_{};
  // What is opened: the data stream, for the empty stream name too.
  std::array<char, InterfacePathSize + sizeof DataStreamName + 1> dataStream_{};
};

}  // namespace kiv
