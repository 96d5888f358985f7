// The application's logic over fakes: machines behind a fake port layer, the real link and
// connection, a fake PC clock, window and timers, and the clock display over them all.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "app/clock_display.h"
#include "settings/clock_set_password.h"
#include "app/device_connection.h"
#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "tests/app/support/fake_machine_ports.h"
#include "tests/app/support/fake_window.h"

namespace kiv::test {

struct LogicRig {
  explicit LogicRig(std::vector<FakeMachine> machines = {FakeMachine{}},
                    std::string_view passwordValue = "8065ztbn")
      : ports(std::move(machines)), password(passwordValue) {
    select.connection = &connection;
    clock.now = At(12, 0, 4);
    // The wall clock goes on with the window's short waits.
    timers.afterWait = [this] {
      clock.SetWallMicroseconds(clock.WallMicroseconds() + timers.nowUs - timers.waitedFromUs);
    };
  }
  LogicRig(const LogicRig&) = delete;
  LogicRig& operator=(const LogicRig&) = delete;

  FakeMachinePorts ports;
  Link link{ports};
  FakeOwnerlessBoxes boxes;
  FakePortSelect select;
  DeviceConnection connection{ports, link, boxes, select};
  FakeClock clock;
  ClockSetPassword password;
  FakeWindow window;
  FakeTimers timers;
  ClockDisplay display{link, connection, clock, password, window, timers};
};

}  // namespace kiv::test
