/*
 * Reads one machine's clock record. A record that shows a failed clock is kept beside the failure,
 * so that the error line can still print what the clock said.
 */
#include "cli/machine_result.h"

namespace kiv::cli {

void ReadMachine(MachineSession& session, const CommandContext&, MachineResult& result) {
  if (!session.Open(result.failure)) return;
  const ClockRecord* record = session.Channel().ReadClock();
  if (record == nullptr) {
    result.failure = NoAnswerFailure();
    return;
  }
  result.clock = *record;
  if (record->weekday == ClockFaultWeekday)
    result.failure = {"clock-fault", "", "the machine's clock has failed (weekday 255)"};
}

}  // namespace kiv::cli
