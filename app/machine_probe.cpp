#include "app/machine_probe.h"

#include <algorithm>
#include <cstdio>

#include "app/app_texts.h"

namespace kiv {

namespace {

// A text query into a 21-byte field; the text is cut to 20 characters and always ends.
std::uint32_t QueryText(Link& link, int command, char (&text)[DeviceTextSize]) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(text);
  const std::uint32_t n = link.Query(command, {}, {bytes, DeviceTextSize});
  // The reply carries no terminator of its own, and bytes past a short reply are stale.
  if (n > 0) text[std::min<std::size_t>(n, DeviceTextSize - 1)] = '\0';
  return n;
}

}  // namespace

PortLabel PortLabelOf(const PortEntry* entry) {
  PortLabel label;
  std::snprintf(label.text, sizeof label.text, PortTextFormat,
                entry != nullptr ? entry->portNumber : 0);
  return label;
}

void ProbePort(PortOperations& ports, Link& link, std::int32_t index, bool withName,
               ProbeResult& result) {
  result.answered = false;
  result.id[0] = '\0';
  result.name[0] = '\0';
  link.InitLink(RtcAppHeader, LinkTag, index);
  ports.OpenPort(index, PortStreamName);
  ports.DrainPort(index);
  result.answered = QueryText(link, GetDevID, result.id) > 0;
  if (result.answered && withName) QueryText(link, GetDevName, result.name);
  ports.ClosePort(index);
}

}  // namespace kiv
