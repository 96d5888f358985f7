#include "cli/machine_result.h"

namespace kiv::cli {

// Nothing is sent to the machine: its drift is what its state holds.
void DriftMachine(MachineSession&, const CommandContext& context, MachineResult& result) {
  result.drift = LoadFacts(context, result);
}

void QueryMetricsTexts(MachineSession& session, const CommandContext& context,
                       MachineResult& result) {
  if (!context.options.metricsFile || result.failure.Failed()) return;
  // The texts only label the info series; a machine that does not give them is no failure.
  Failure ignored;
  std::string text;
  if (session.QueryText(GetDevID, text, ignored)) result.deviceId = text;
  if (session.QueryText(GetDevName, text, ignored)) result.name = text;
}

}  // namespace kiv::cli
