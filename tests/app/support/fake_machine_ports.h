// A port layer whose ports lead to scripted machines: they answer GetDevID, GetDevName,
// ReadRTC and SetRTCDirect (opening the sealed block under their own password), and every
// call is logged so that tests can check what was opened, asked and closed, in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/port_operations.h"
#include "port/port_table.h"
#include "protocol/clock_record.h"

namespace kiv::test {

struct FakeMachine {
  std::uint8_t portNumber = 0;
  bool answers = true;     // false: takes requests, never replies
  bool unplugged = false;  // writes fail
  std::vector<std::uint8_t> id = {'K', 'I', 'V', '-', '1', 0};
  std::vector<std::uint8_t> name = {'C', 'l', 'o', 'c', 'k', 0};
  ClockRecord clock{{0x07, 0xE8}, 7, 19, 8, 30, 5, 5, 0};
  std::string password = "8065ztbn";
  // SetRTCDirect: the status sent when the block opened (wrong password: 1).
  std::uint32_t setStatus = 0;
  // SetRTCDirect: reply with this many payload bytes instead of 4; nullopt: 4.
  std::optional<std::size_t> setReplyLength;
  bool setAnswers = true;
  // GetDevID and ReadRTC answer only this many times more; nullopt: always.
  std::optional<int> idAnswersLeft;
  std::optional<int> clockAnswersLeft;

  std::vector<ClockRecord> clocksSet;  // records that arrived in a sound SetRTCDirect
  int setRequests = 0;                 // every SetRTCDirect, sound or not
  int clockReads = 0;
};

// Text as a machine sends it: its bytes, then a zero unless terminated is false.
std::vector<std::uint8_t> TextBytes(std::string_view text, bool terminated = true);
// A machine numbered portNumber that answers GetDevID and GetDevName with these bytes.
FakeMachine MachineWith(std::vector<std::uint8_t> id, std::vector<std::uint8_t> name,
                        std::uint8_t portNumber = 0);

class FakeMachinePorts final : public PortOperations {
 public:
  explicit FakeMachinePorts(std::vector<FakeMachine> machines = {});

  std::int32_t EnumeratePorts() override;
  const PortEntry* GetPortEntry(std::int32_t index) const override;
  int OpenPort(int index, std::string_view streamName) override;
  std::uint32_t DrainPort(int index) override;
  void ClosePort(int index) override;
  int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) override;
  // A reply is there at once or never: no time limit to keep.
  void SetReadTimeout(std::uint32_t) override {}
  int ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) override;

  std::vector<FakeMachine> machines;
  // "open 0 pipe01", "drain 0", "ask 0 8", "read 0", "close 0", "enumerate".
  std::vector<std::string> log;
  // Runs once inside the next write, as a modal notice does while the exchange holds the lock.
  std::function<void()> duringWrite;
  // Called as each request arrives at a machine (before it is answered) and as each reply is
  // read, with the command: tests move their clocks there.
  std::function<void(int)> onRequest;
  std::function<void(int)> onReply;
  // Called at every ClosePort, before the entry is closed.
  std::function<void(int)> onClose;

  bool IsOpen(int index) const;
  int OpenCount() const;
  // Commands written, in order, to any port.
  std::vector<int> Commands() const;
  int CountOf(int command) const;

 private:
  std::vector<std::uint8_t> Answer(FakeMachine& machine, int command, std::uint32_t sequence,
                                   const std::uint8_t* payload, std::size_t length);

  PortTable table_{};
  std::vector<std::vector<std::uint8_t>> pending_;  // one reply per port
  std::vector<int> commands_;
};

}  // namespace kiv::test
