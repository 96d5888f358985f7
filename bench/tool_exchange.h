// The tool's side of a round-trip bench: the one simulated machine opened through a port
// layer, one ReadClock, and that exchange's bytes for the bare side to send and answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "port/port_layer.h"
#include "protocol/command_exchange.h"

namespace kiv::bench {

struct ExchangeBytes {
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> reply;
};

// Opens the only port of ports for link and reads the clock once; bytes gets that exchange's
// request and reply. False, said on stderr under name, when the machine is not found, not
// opened or does not answer.
inline bool OpenAndReadOnce(const char* name, PortLayer& ports, Link& link, ExchangeBytes& bytes) {
  link.InitLink(RtcAppHeader, LinkTag, 0);
  if (ports.EnumeratePorts() != 1 || ports.OpenPort(0, DataStreamName) < 0) {
    std::fprintf(stderr, "%s: the simulated machine was not found or opened\n", name);
    return false;
  }
  ports.DrainPort(0);
  if (link.ReadClock() == nullptr) {
    std::fprintf(stderr, "%s: ReadClock failed\n", name);
    return false;
  }
  const auto request = link.RequestBuffer();
  bytes.request.assign(request.begin(), request.begin() + 21);
  const auto reply = link.ReplyBuffer();
  bytes.reply.assign(reply.begin(), reply.begin() + 27);
  return true;
}

}  // namespace kiv::bench
