#include "cli/machine_result.h"

namespace kiv::cli {

void ListMachine(MachineSession& session, const CommandContext& context, MachineResult& result) {
  if (context.options.json) result.drift = LoadFacts(context, result);
  if (!session.Open(result.failure)) {
    result.state = "cannot-open";
    return;
  }
  std::string text;
  if (!session.QueryText(GetDevID, text, result.failure)) {
    result.state = "no-answer";
    return;
  }
  result.deviceId = text;
  if (session.QueryText(GetDevName, text, result.failure)) result.name = text;
  result.state = result.failure.Failed() ? "no-answer" : "answers";
}

}  // namespace kiv::cli
