// Each set that a window sends ("Sync Time", "Reset RTC") kept in the machine's drift state, in
// the user's state directory where kivrtc keeps it by default: announced before it goes, so that
// a window killed after its set still parts the stretch there, and settled with how it went.
// Nothing here is a reason for a set to fail: a state that cannot be kept is said on stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/clock_display.h"
#include "app/device_connection.h"
#include "drift/state_store.h"
#include "port/port_layer.h"
#include "protocol/clock_record.h"

namespace kiv {

class DriftSetRecorder final : public ClockSetObserver {
 public:
  // The machines of the port table, in its order, as discovery found them.
  using Places = std::function<std::vector<drift::MachinePlace>()>;
  // A line for the user (stderr), without the program's name.
  using Say = std::function<void(const std::string&)>;

  // directory: the state directory; nothing is kept when it is empty.
  DriftSetRecorder(const DeviceConnection& connection, ClockSource& clock, Places places,
                   std::string directory, Say say);

  void SetComing(Kind kind) override;
  void SetDone(Kind kind, Outcome outcome, std::int64_t atWallUs) override;

 private:
  void Keep(const std::function<void(drift::DriftState&)>& change);

  const DeviceConnection& connection_;
  ClockSource& clock_;
  Places places_;
  drift::StateStore store_;
  Say say_;
  // The machine of the set under way, and its announcement.
  std::optional<drift::StateKey> key_;
  drift::MachinePlace place_;
  std::string product_;
  std::uint64_t token_ = 0;
};

// The default state directory, with what is said when there is none.
std::string WindowStateDirectory(const DriftSetRecorder::Say& say);

// The machines of a port layer's table, for a window's recorder.
DriftSetRecorder::Places PlacesOf(const PortLayer& ports);

}  // namespace kiv
