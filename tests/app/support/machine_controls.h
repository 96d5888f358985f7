// The six controls that belong to the machine in use: disabled when it is lost, enabled
// again when one is taken up.
#pragma once

#include "app/control_ids.h"

namespace kiv::test {

inline constexpr int MachineControls[] = {SyncTimeButton,   ResetRtcButton, FwTimeLabel,
                                          DeviceClockField, DiffTimeLabel,  SpareField};

}  // namespace kiv::test
