// Scripted stand-ins for the platform under the port layer, for the faults that real
// sockets cannot show (EIO then ENODEV, EAGAIN sequences, EBUSY at open).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "port/interface_lister.h"
#include "port/port_backend.h"
#include "port/port_operations.h"

namespace kiv::testing {

struct ListedInterface {
  std::string path;
  std::uint8_t portNumber = 0;
  int node = -1;
  InterfaceLookup lookup = InterfaceLookup::Found;
};

class FakeLister final : public InterfaceLister {
 public:
  std::vector<ListedInterface> interfaces;
  bool hasSet = true;
  std::string error;
  std::vector<int> asked;  // the indices looked up, in order
  int openSets = 0;
  int closeSets = 0;

  bool OpenSet() override {
    ++openSets;
    return hasSet;
  }
  InterfaceLookup Interface(int index, InterfaceRecord& record) override {
    asked.push_back(index);
    if (index < 0 || static_cast<std::size_t>(index) >= interfaces.size())
      return InterfaceLookup::NoMoreItems;
    const ListedInterface& item = interfaces[static_cast<std::size_t>(index)];
    record.interfacePath = item.path;
    record.portNumber = item.portNumber;
    record.node = item.node;
    return item.lookup;
  }
  void CloseSet() override { ++closeSets; }
  std::string_view Error() const override { return error; }
};

// Each call takes the next scripted step of its kind; with none left, a poll times out,
// a read finds nothing (EAGAIN) and a write is taken whole.
class FakeBackend final : public PortBackend {
 public:
  struct ReadStep {
    std::int64_t result;  // bytes, or -errno
    std::uint8_t fill = 0xA5;
  };
  struct PollCall {
    unsigned events;
    int milliseconds;
  };

  std::deque<int> openResults;
  std::deque<int> pollResults;
  std::deque<ReadStep> readSteps;
  std::deque<std::int64_t> writeResults;  // a count, or -errno

  std::vector<int> openedNodes;
  std::vector<int> closedHandles;
  std::vector<PollCall> polls;
  std::vector<std::uint32_t> readSizes;
  std::vector<std::uint32_t> writeSizes;
  std::vector<int>* closeLog = nullptr;  // outlives the backend
  bool pollTakesItsTime = false;  // each poll sleeps its limit out before its scripted result
  int nextHandle = 10;

  int Open(int node) override {
    openedNodes.push_back(node);
    if (openResults.empty()) return nextHandle++;
    const int result = openResults.front();
    openResults.pop_front();
    return result;
  }
  std::int64_t Read(int, std::uint8_t* buffer, std::uint32_t count) override {
    readSizes.push_back(count);
    if (readSteps.empty()) return -EAGAIN;
    const ReadStep step = readSteps.front();
    readSteps.pop_front();
    if (step.result <= 0) return step.result;
    const auto n = static_cast<std::uint32_t>(step.result) < count
                       ? static_cast<std::uint32_t>(step.result)
                       : count;
    std::memset(buffer, step.fill, n);
    return n;
  }
  std::int64_t Write(int, const std::uint8_t*, std::uint32_t count) override {
    writeSizes.push_back(count);
    if (writeResults.empty()) return count;
    const std::int64_t result = writeResults.front();
    writeResults.pop_front();
    return result;
  }
  int Poll(int, unsigned events, int milliseconds) override {
    polls.push_back({events, milliseconds});
    if (pollTakesItsTime) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (pollResults.empty()) return 0;
    const int result = pollResults.front();
    pollResults.pop_front();
    return result;
  }
  void Close(int handle) override {
    closedHandles.push_back(handle);
    if (closeLog != nullptr) closeLog->push_back(handle);
  }
};

// Counts the notices; what it runs while "open" is up to the test.
class CountingNotifier final : public WriteTimeoutNotifier {
 public:
  int notices = 0;
  std::function<void()> whileOpen;
  void NotifyWriteTimeout() override {
    ++notices;
    if (whileOpen) whileOpen();
  }
};

}  // namespace kiv::testing
