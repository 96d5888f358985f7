// ReadClock round trips over the real usblp link, the simulated machine serving the printer
// gadget: the tool's own port layer and link, as a running tool ticks. Runs inside the VM.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "port/linux_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/support/sim_process.h"
#include "tests/vm/usb_gadget.h"

namespace kiv::vm {
namespace {

// Rounds run first and left out of the figures, so start-up costs do not weigh on them.
constexpr int Warmup = 50;

// Returns the exit status, so a caller can report and leave in one statement.
int Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "read_clock_bench: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  return 1;
}

// Brings the link up from the far end: gadget, simulator, port, then Link. The first failure ends
// the run without a figure.
int Run(int rounds) {
  const auto udcs = UdcNames();
  if (udcs.empty()) return Fail("no USB device controller");
  UsbGadget gadget(MachineGadget(1));
  if (!gadget.Create() || !gadget.Bind(udcs[0])) return Fail("gadget", gadget.Error());
  test::SimProcess sim;
  if (!sim.Start({.gadget = gadget.GadgetNode()})) return Fail("simulator", sim.Error());

  PortLayer ports = MakeLinuxPortLayer(Sysroot::FromEnvironment());
  if (ports.EnumeratePorts() != 1) return Fail("the machine was not found");
  if (ports.OpenPort(0, "pipe01") < 0) return Fail("open", std::strerror(ports.LastOpenError()));
  // Clears anything already queued, so the first reply read belongs to the first request.
  ports.DrainPort(0);
  Link link(ports);
  link.InitLink(RtcAppHeader, LinkTag, 0);

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < Warmup + rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The round number includes the warm-up: round 50 is the first one measured.
    if (link.ReadClock() == nullptr) return Fail("ReadClock failed at round", std::to_string(i));
    const auto took = std::chrono::steady_clock::now() - start;
    if (i >= Warmup) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  ports.ClosePort(0);
  // The simulator is stopped here, before the gadget it serves is destroyed on return.
  sim.Stop();

  std::sort(micros.begin(), micros.end());
  // Picks from the sorted times by cutting the index down: with 1000 rounds, 0.5 gives index 499
  // and 0.99 gives 989.
  const auto at = [&](double fraction) {
    return micros[static_cast<std::size_t>(fraction * static_cast<double>(micros.size() - 1))];
  };
  char text[200];
  std::snprintf(text, sizeof text,
                "ReadClock round trip over usblp (Link + port layer + kiv-rtc-sim, %d rounds): "
                "median %.3f ms, p99 %.3f ms, max %.3f ms",
                rounds, at(0.5) / 1000, at(0.99) / 1000, micros.back() / 1000);
  ReportFigure(text);
  return 0;
}

}  // namespace
}  // namespace kiv::vm

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  // atoi gives 0 for text that is no number, which lands here too. At least one round keeps the
  // list of times from being empty when the figures are taken.
  if (rounds < 1) {
    std::fprintf(stderr, "usage: vm_read_clock_bench [ROUNDS]\n");
    return 2;
  }
  return kiv::vm::Run(rounds);
}
