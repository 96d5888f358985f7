#include "cli/machine_result.h"

namespace kiv::cli {

void ListMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (context.options.json) result.drift = LoadFacts(context, result);
  if (!session.Open(result.failure)) return;
  std::string text;
  if (!session.QueryText(GetDevID, text, result.failure)) return;
  result.deviceId = text;
  if (session.QueryText(GetDevName, text, result.failure)) result.name = text;
}

}  // namespace kiv::cli
