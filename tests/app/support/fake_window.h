// Fakes for the window seams and the PC clock, recording what the logic did.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/device_connection.h"
#include "app/window_seams.h"
#include "protocol/clock_record.h"

namespace kiv::test {

// The PC clock at a chosen second, or read from a wall function; local time is UTC so that
// texts are predictable, moved by a zone offset that the C runtime takes up at FollowZone.
class FakeClock final : public ClockSource {
 public:
  std::time_t now = 0;
  int millisecond = 0;  // of now
  int microsecond = 0;  // of that millisecond
  bool convertible = true;
  std::function<std::int64_t()> wall;  // when set, the wall clock in us (and now with it)
  std::int64_t grainUs = 1;            // what WallGrainUs says
  int zoneS = 0;                       // the system's zone, east of UTC
  int runtimeZoneS = 0;                // the one the C runtime converts with
  int zoneFollowed = 0;                // FollowZone calls
  std::time_t Time() override {
    if (wall) return static_cast<std::time_t>(wall() / 1000000);
    return now;
  }
  int MillisecondOfSecond() override {
    if (wall) return static_cast<int>(wall() % 1000000 / 1000);
    return millisecond;
  }
  std::int64_t WallMicroseconds() override {
    if (wall) return wall();
    return static_cast<std::int64_t>(now) * 1000000 + millisecond * 1000 + microsecond;
  }
  std::int64_t WallGrainUs() override { return grainUs; }
  void FollowZone() override {
    ++zoneFollowed;
    runtimeZoneS = zoneS;
  }
  void SetWallMicroseconds(std::int64_t us) {
    now = static_cast<std::time_t>(us / 1000000);
    millisecond = static_cast<int>(us / 1000 % 1000);
    microsecond = static_cast<int>(us % 1000);
  }
  bool LocalTime(std::time_t time, std::tm& localTime) override {
    const std::time_t local = time + runtimeZoneS;
    return convertible && gmtime_r(&local, &localTime) != nullptr;
  }
};

// 2024-07-19 (a Friday) at hh:mm:ss UTC.
inline std::time_t At(int hour, int minute, int second) {
  return 1721347200 + hour * 3600 + minute * 60 + second;
}

class FakeWindow final : public WindowControls {
 public:
  struct TextSet {
    int id;
    std::string text;
  };
  std::string title;
  std::map<int, std::string> fields;
  std::vector<TextSet> textLog;
  std::set<int> disabled;
  std::vector<std::string> boxes;
  // Runs while a box is open, as the nested loop of a modal box would run ticks.
  std::function<void(const std::string&)> whileBoxOpen;

  void SetWindowTitle(const char* text) override { title = text; }
  void SetDlgItemText(int id, const char* text) override {
    fields[id] = text;
    textLog.push_back({id, text});
  }
  void DisableControl(int id) override { disabled.insert(id); }
  void EnableControl(int id) override { disabled.erase(id); }
  void MessageBox(const char* text) override {
    boxes.emplace_back(text);
    if (whileBoxOpen) whileBoxOpen(text);
  }
  std::string Field(int id) const {
    const auto it = fields.find(id);
    return it == fields.end() ? std::string() : it->second;
  }
  int TextSetsOf(int id) const {
    return static_cast<int>(std::count_if(textLog.begin(), textLog.end(),
                                          [id](const TextSet& t) { return t.id == id; }));
  }
};

class FakeTimers final : public WindowTimers {
 public:
  std::vector<std::string> log;  // "set 2 20", "kill 1"
  std::map<int, unsigned> running;
  void SetTimer(int id, unsigned ms) override {
    log.push_back("set " + std::to_string(id) + " " + std::to_string(ms));
    running[id] = ms;
  }
  void KillTimer(int id) override {
    log.push_back("kill " + std::to_string(id));
    running.erase(id);
    oneShots.erase(id);
  }
  // One-shots are kept apart from the log: their times are the tests' own business.
  void SetOneShotAt(int id, std::int64_t dueUs) override { oneShots[id] = dueUs; }
  void WaitUntil(std::int64_t dueUs) override {
    waitsUs.push_back(dueUs - nowUs);
    waitedFromUs = nowUs;
    nowUs = std::max(nowUs, dueUs) + std::exchange(oversleepUs, 0);
    if (afterWait) afterWait();
  }
  std::int64_t waitedFromUs = 0;    // where the last wait began
  std::int64_t oversleepUs = 0;     // the next wait returns that much late (this PC was busy)
  std::function<void()> afterWait;  // moves a test's other clocks along
  bool Runs(int id) const { return running.count(id) != 0; }
  // The timers' clock, moved by the tests, and by each reading when that has a cost.
  mutable std::int64_t nowUs = 0;
  std::int64_t readCostUs = 0;
  std::int64_t NowMicroseconds() const override { return nowUs += readCostUs; }
  std::int64_t oneShotGrainUs = 0;
  std::int64_t OneShotGrainUs() const override { return oneShotGrainUs; }
  bool fineTicks = false;
  int fineTickHolds = 0;  // times they were taken
  void HoldFineTicks(bool on) override {
    fineTickHolds += on && !fineTicks;
    fineTicks = on;
  }
  std::map<int, std::int64_t> oneShots;  // due, by timer id
  std::vector<std::int64_t> waitsUs;     // each WaitUntil, how long it waited
};

class FakeOwnerlessBoxes final : public OwnerlessMessageBox {
 public:
  struct Box {
    std::string text;
    std::string caption;  // "(default)" for the platform's default caption
  };
  std::vector<Box> boxes;
  void ShowOwnerless(const char* text, const char* caption) override {
    boxes.push_back({text, caption ? caption : "(default)"});
  }
};

// Stands in for the "Port Select" dialog: fills its rows, then plays the user's actions.
class FakePortSelect final : public PortSelectRunner, public PortSelectList {
 public:
  struct Cell {
    int row;
    int column;
    std::string text;
  };
  DeviceConnection* connection = nullptr;
  std::vector<Cell> cells;
  int runs = 0;
  int mark = -1;
  // Each action marks a row (-1: none) and presses "Select"; the dialog closes when a port
  // is chosen. When the actions run out without a choice the dialog is cancelled.
  std::vector<int> selections;
  std::string idWhenOpened;  // DeviceIdText as the probe left it

  void RunPortSelect() override {
    ++runs;
    idWhenOpened = connection->DeviceIdText();
    connection->BeginPortSelect();
    connection->FillPortSelectRows(*this);
    for (int row : selections) {
      mark = row;
      connection->TakeMarkedPort(*this);
      if (connection->CurrentPort() >= 0) return;
    }
  }
  void SetListCell(int row, int column, const char* text) override {
    cells.push_back({row, column, text});
  }
  int SelectionMark() const override { return mark; }
};

// What the port layer says went wrong: a discovery error, and the ports that could not be
// opened with their sentences.
class FakeDiscoveryErrors final : public DiscoveryErrors {
 public:
  std::string discoveryError;
  std::map<std::int32_t, std::string> openFailures;  // by port index; the others opened
  std::int32_t beyondTable = 0;

  std::string_view DiscoveryError() const override { return discoveryError; }
  std::string OpenFailure(std::int32_t index) const override {
    const auto found = openFailures.find(index);
    return found == openFailures.end() ? std::string() : found->second;
  }
  std::int32_t MachinesBeyondTable() const override { return beyondTable; }
};

}  // namespace kiv::test
