/*
 * Plays the port layer in memory, with a machine's position in the list serving as its port index.
 * Enumeration must come first, because until then the table is empty and opens and writes fail. A
 * write takes the request frame apart and works out the machine's reply at once; the reply waits
 * in a slot for that port until a read takes it, a drain drops it or the next request replaces it.
 * An empty slot stands for a machine that stays silent.
 */
#include "tests/app/support/fake_machine_ports.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "protocol/command_exchange.h"
#include "protocol/sealed_payload.h"
#include "tests/support/scripted_port.h"

namespace kiv::test {

std::vector<std::uint8_t> TextBytes(std::string_view text, bool terminated) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

FakeMachine MachineWith(std::vector<std::uint8_t> id, std::vector<std::uint8_t> name,
                        std::uint8_t portNumber) {
  FakeMachine machine;
  machine.id = std::move(id);
  machine.name = std::move(name);
  machine.portNumber = portNumber;
  return machine;
}

FakeMachinePorts::FakeMachinePorts(std::vector<FakeMachine> list)
    : machines(std::move(list)), pending_(PortTableSize) {
  // A handle of 0 or more counts as open, so zeroed entries would look open; -1 marks them closed.
  // The reply slots cover the whole table, not just the listed machines, so draining any table
  // index is valid.
  for (PortEntry& entry : table_.entries) entry.handle = -1;
}

// Builds the table afresh from machines, so changes a test makes to the list show up here. Ports
// that were open become closed without a "close" entry or a call to onClose. Machines past
// PortTableSize get no entry.
std::int32_t FakeMachinePorts::EnumeratePorts() {
  log.push_back("enumerate");
  table_ = PortTable{};
  for (PortEntry& entry : table_.entries) entry.handle = -1;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(machines.size(), PortTableSize));
  for (std::int32_t i = 0; i < n; ++i) {
    PortEntry& entry = table_.entries[i];
    std::snprintf(entry.interfacePath, sizeof entry.interfacePath,
                  "\\\\?\\usb#vid_5e2d&pid_a001#FAKE%d#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", i);
    std::snprintf(entry.productId, sizeof entry.productId, "a001");
    entry.portNumber = machines[static_cast<std::size_t>(i)].portNumber;
  }
  table_.count = n;
  return n;
}

// The pointer leads into the live table, so the next enumeration overwrites what it shows.
const PortEntry* FakeMachinePorts::GetPortEntry(std::int32_t index) const {
  if (index < 0 || index >= table_.count) return nullptr;
  return &table_.entries[index];
}

int FakeMachinePorts::OpenPort(int index, std::string_view streamName) {
  log.push_back("open " + std::to_string(index) + " " + std::string(streamName));
  if (index < 0 || index >= table_.count) return -1;
  // An index below the table's count is also valid in machines, as long as the list has not been
  // shortened since the enumeration.
  const FakeMachine& machine = machines[static_cast<std::size_t>(index)];
  table_.entries[index].handle = machine.unplugged ? -1 : 100 + index;
  return table_.entries[index].handle;
}

std::uint32_t FakeMachinePorts::DrainPort(int index) {
  log.push_back("drain " + std::to_string(index));
  if (index >= 0 && index < PortTableSize) pending_[static_cast<std::size_t>(index)].clear();
  return 0;
}

void FakeMachinePorts::ClosePort(int index) {
  log.push_back("close " + std::to_string(index));
  if (onClose) onClose(index);
  if (index >= 0 && index < PortTableSize) table_.entries[index].handle = -1;
}

bool FakeMachinePorts::IsOpen(int index) const {
  return index >= 0 && index < PortTableSize && table_.entries[index].handle >= 0;
}

int FakeMachinePorts::OpenCount() const {
  return static_cast<int>(std::count_if(std::begin(table_.entries), std::end(table_.entries),
                                        [](const PortEntry& e) { return e.handle >= 0; }));
}

std::vector<int> FakeMachinePorts::Commands() const {
  return commands_;
}

// Counts attempts: WritePort records a command before it finds out whether the port exists or is
// unplugged.
int FakeMachinePorts::CountOf(int command) const {
  return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
}

int FakeMachinePorts::WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) {
  // The callback is taken out before it is called, so a write made from inside it does not start
  // it again.
  if (duringWrite) std::exchange(duringWrite, nullptr)();
  const ScriptedPort::Request request{index, std::vector<std::uint8_t>(buffer, buffer + count)};
  const int command = ScriptedPort::CommandOf(request);
  commands_.push_back(command);
  log.push_back("ask " + std::to_string(index) + " " + std::to_string(command));
  if (index < 0 || index >= table_.count || machines[static_cast<std::size_t>(index)].unplugged) {
    count = 0;
    return 0;
  }
  // Like the real layer, a write on a closed port opens it (with the empty stream name).
  if (table_.entries[index].handle < 0) OpenPort(index, "");
  // Finds the first 'S' from byte 3 on, which every request must contain, and steps past it. With
  // the 'S' at byte 5, head becomes 6, the big-endian payload length is in bytes 16 and 17, and
  // the payload starts at byte 18.
  std::size_t head = 3;
  while (request.bytes[head] != 'S') ++head;
  ++head;
  const std::size_t length = GetBigEndian(request.bytes.data() + head + 10, 2);
  // Called before the answer is built, so a machine clock that a test moves here is the one the
  // reply carries.
  if (onRequest) onRequest(command);
  pending_[static_cast<std::size_t>(index)] =
      Answer(machines[static_cast<std::size_t>(index)], command, ScriptedPort::SequenceOf(request),
             request.bytes.data() + head + 12, length);
  return 1;
}

int FakeMachinePorts::ReadPort(int index, std::uint8_t* buffer, std::uint32_t& count) {
  log.push_back("read " + std::to_string(index));
  if (index < 0 || index >= PortTableSize || pending_[static_cast<std::size_t>(index)].empty()) {
    count = 0;
    return 0;
  }
  if (onReply) onReply(commands_.empty() ? 0 : commands_.back());
  // The whole reply leaves the slot even if the buffer is smaller: with room for 8 of 20 bytes, 8
  // are delivered, 12 are dropped and the next read returns 0.
  std::vector<std::uint8_t> reply = std::exchange(pending_[static_cast<std::size_t>(index)], {});
  const auto n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(reply.size()));
  std::memcpy(buffer, reply.data(), n);
  count = n;
  return 1;
}

// Returns the framed reply, or an empty vector for silence. A machine with answers set to false
// stops here, before any counter changes.
std::vector<std::uint8_t> FakeMachinePorts::Answer(FakeMachine& machine, int command,
                                                   std::uint32_t sequence,
                                                   const std::uint8_t* payload,
                                                   std::size_t length) {
  if (!machine.answers) return {};
  const auto reply = [&](const std::vector<std::uint8_t>& data) {
    return ReplyFrame(sequence, static_cast<std::uint8_t>(command), data);
  };
  switch (command) {
    case GetDevID:
      // A limit of 2 gives two replies and then silence, with the counter resting at 0.
      if (machine.idAnswersLeft) {
        if (*machine.idAnswersLeft == 0) return {};
        --*machine.idAnswersLeft;
      }
      return reply(machine.id);
    case GetDevName:
      return reply(machine.name);
    case ReadRTC:
      ++machine.clockReads;
      if (machine.clockAnswersLeft) {
        if (*machine.clockAnswersLeft == 0) return {};
        --*machine.clockAnswersLeft;
      }
      return reply(std::vector<std::uint8_t>(machine.clock.Bytes(),
                                             machine.clock.Bytes() + ClockRecordSize));
    case SetRTCDirect: {
      ++machine.setRequests;
      // Silence here comes before the block is opened, so the request is counted but the clock
      // stays as it was.
      if (!machine.setAnswers) return {};
      std::uint32_t status = machine.setStatus;
      UnsealedData data;
      SealedBlock block{};
      // The block is copied only when the length fits exactly; any other length ends in status 1,
      // as does a block that does not open under the machine's password or holds no clock record.
      if (length == SealedBlockSize) std::memcpy(&block, payload, SealedBlockSize);
      if (length == SealedBlockSize && Unseal(machine.password, block, data) &&
          data.length == ClockRecordSize) {
        ClockRecord record{};
        std::memcpy(record.Bytes(), data.bytes, ClockRecordSize);
        // A machine told to report a failure keeps its old clock, even though the block opened.
        if (status == 0) {
          machine.clocksSet.push_back(record);
          machine.clock = record;
        }
      } else {
        status = 1;
      }
      // The status fills the first four bytes, so 1 is sent as 0, 0, 0, 1. A set length of 6 adds
      // two zeros, while a length of 2 sends two zeros and no status.
      std::vector<std::uint8_t> bytes(machine.setReplyLength.value_or(4));
      if (bytes.size() >= 4) PutBigEndian(bytes.data(), status, 4);
      return reply(bytes);
    }
    default:
      return {};
  }
}

}  // namespace kiv::test
