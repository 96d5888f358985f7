#include "simulator/machine_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "protocol/frame_codec.h"

namespace kiv {

namespace {

constexpr const char* kFaultNames[FaultKindCount] = {
    "no-reply",
    "delay",
    "bad-crc",
    "bad-seq",
    "empty-id",
    "weekday-255",
    "frozen",
    "stop-reading",
    "unplug-after-requests",
    "unplug-after-seconds",
    "other-password",
    "plug-after-seconds",
    "replug-after-seconds",
    "deny-open",
    "held-open",
    "gone-at-open",
    "split-reply",
    "empty-reads",
    "open-twice",
};

bool ParseCount(std::string_view text, std::uint32_t max, std::uint32_t& value) {
  std::uint32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end check refuses trailing text such as "5x", and from_chars itself takes no leading space
  // or sign. value is written only on success.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || parsed > max)
    return false;
  value = parsed;
  return true;
}

bool ParseSeconds(std::string_view text, std::int64_t& micros) {
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double seconds = std::strtod(copy.c_str(), &end);
  // strtod also accepts "inf" and "nan", hence the isfinite test. The upper limit keeps the result
  // at 1e13 microseconds or less; "0.25" gives 250000.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > 1e7)
    return false;
  micros = static_cast<std::int64_t>(std::llround(seconds * 1e6));
  return true;
}

}  // namespace

const char* FaultName(FaultKind kind) {
  return kFaultNames[static_cast<unsigned>(kind)];
}

bool ApplyFault(std::string_view text, FaultPlan& plan, std::string& error) {
  const auto equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view value = hasValue ? text.substr(equals + 1) : std::string_view{};

  unsigned kind = 0;
  while (kind < FaultKindCount && name != kFaultNames[kind]) ++kind;
  if (kind == FaultKindCount) {
    error = "unknown fault \"" + std::string(name) + "\"";
    return false;
  }
  const auto fault = static_cast<FaultKind>(kind);
  bool valueOk = true;
  switch (fault) {
    case FaultKind::Delay: {
      const auto comma = value.find(',');
      valueOk = hasValue && ParseCount(value.substr(0, comma), 600000, plan.delayMillis);
      plan.delayCount = 0;
      if (valueOk && comma != std::string_view::npos)
        valueOk = ParseCount(value.substr(comma + 1), UINT32_MAX, plan.delayCount) &&
                  plan.delayCount >= 1;
      break;
    }
    case FaultKind::Weekday255: {
      if (!hasValue) {
        plan.weekdayFrom = 1;
        plan.weekdayCount = 0;
        break;
      }
      const auto comma = value.find(',');
      valueOk =
          ParseCount(value.substr(0, comma), UINT32_MAX, plan.weekdayFrom) && plan.weekdayFrom >= 1;
      plan.weekdayCount = 0;
      if (valueOk && comma != std::string_view::npos)
        valueOk = ParseCount(value.substr(comma + 1), UINT32_MAX, plan.weekdayCount) &&
                  plan.weekdayCount >= 1;
      break;
    }
    case FaultKind::StopReading:
      plan.stopReadingAfter = 0;
      if (hasValue) valueOk = ParseCount(value, UINT32_MAX, plan.stopReadingAfter);
      break;
    case FaultKind::UnplugAfterRequests:
      valueOk = hasValue && ParseCount(value, UINT32_MAX, plan.unplugAfterRequests);
      break;
    case FaultKind::UnplugAfterSeconds:
      valueOk = hasValue && ParseSeconds(value, plan.unplugAfterMicros);
      break;
    case FaultKind::PlugAfterSeconds:
      valueOk = hasValue && ParseSeconds(value, plan.plugAfterMicros);
      break;
    case FaultKind::ReplugAfterSeconds:
      valueOk = hasValue && ParseSeconds(value, plan.replugAfterMicros);
      break;
    case FaultKind::SplitReply:
      valueOk = hasValue && ParseCount(value, ReplyFrameMax, plan.splitReplyBytes) &&
                plan.splitReplyBytes >= 1;
      break;
    case FaultKind::EmptyReads:
      valueOk = hasValue && ParseCount(value, 1000, plan.emptyReads);
      break;
    default:
      valueOk = !hasValue;
      break;
  }
  if (!valueOk) {
    error = "bad value for fault \"" + std::string(name) + "\": \"" + std::string(text) + "\"";
    return false;
  }
  plan.active |= FaultBit(fault);
  return true;
}

MachineSettings DefaultMachineSettings(int number) {
  MachineSettings settings;
  settings.number = number;
  char text[64];
  std::snprintf(text, sizeof text, DeviceIdFormat, number);
  settings.deviceId = text;
  std::snprintf(text, sizeof text, DeviceNameFormat, number);
  settings.deviceName = text;
  return settings;
}

}  // namespace kiv
