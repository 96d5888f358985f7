// Timed transfers over a node that is polled and never blocks (PortBackend).
#pragma once

#include <chrono>
#include <memory>

#include "port/port_backend.h"
#include "port/port_transfer.h"

namespace kiv {

// Each transfer fixes one deadline when it starts, so the limit covers all its polls and retries
// together.
class PolledTransfer final : public PortTransfer {
 public:
  explicit PolledTransfer(std::unique_ptr<PortBackend> backend) : backend_(std::move(backend)) {}

  int Open(int node, const char*) override { return backend_->Open(node); }
  // Adds to total without clearing it, as Write does, so the caller must pass 0.
  TransferOutcome Read(int handle, std::uint8_t* buffer, std::uint32_t wanted,
                       std::uint32_t milliseconds, std::uint32_t& total) override;
  TransferOutcome Write(int handle, const std::uint8_t* buffer, std::uint32_t wanted,
                        std::uint32_t milliseconds, std::uint32_t& total) override;
  void Close(int handle) override { backend_->Close(handle); }

 private:
  using Clock = std::chrono::steady_clock;
  // Returns the events that came, 0 once the deadline has passed, or a negative errno other than
  // -EINTR.
  int Wait(int handle, unsigned events, Clock::time_point deadline);

  std::unique_ptr<PortBackend> backend_;
};

}  // namespace kiv
