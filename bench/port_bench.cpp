// Round trip of ReadClock through the real port layer to the simulated machine, next to a
// bare SOCK_SEQPACKET ping-pong of the same bytes with a peer that does nothing but answer.
// Both run in the same process, interleaved in blocks, so load on the machine hits both.
//
//   port_bench [round-trips per side, default 20000]
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bench/round_trip_figures.h"
#include "bench/tool_exchange.h"
#include "port/linux_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/support/sim_process.h"

namespace {

using kiv::bench::Figures;
using kiv::bench::Summarise;

// Pins a process to one CPU. Wake-up costs differ a lot between a CPU and its neighbours
// (most of all on virtual machines), so both peers get the same CPU and the tool another.
void PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(pid, sizeof set, &set);
}

// Two CPUs that this process may use; both the same when it has only one.
std::pair<int, int> TwoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (first < 0)
      first = cpu;
    else
      return {first, cpu};
  }
  return {first, first};
}

// A peer process that answers every message with the reply it was given.
pid_t StartEchoPeer(int socket, int ours, const std::vector<std::uint8_t>& reply, int cpu) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  PinTo(0, cpu);
  close(ours);  // so that our close ends its loop
  std::uint8_t request[2048];
  for (;;) {
    const ssize_t n = recv(socket, request, sizeof request, 0);
    if (n <= 0) _exit(0);
    if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) _exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int perSide = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  constexpr int kBlock = 500;

  kiv::test::SimProcess sim;
  if (!sim.Start({.args = {"--machines", "1"}})) {
    std::fprintf(stderr, "port_bench: %s\n", sim.Error().c_str());
    return 1;
  }
  const auto [toolCpu, peerCpu] = TwoCpus();
  PinTo(0, toolCpu);
  PinTo(sim.Pid(), peerCpu);
  kiv::PortLayer ports = kiv::MakeLinuxPortLayer(kiv::Sysroot(sim.Sysroot()));
  kiv::Link link(ports);
  // The bare side sends the request the link sends and gets the reply it gets.
  kiv::bench::ExchangeBytes bytes;
  if (!kiv::bench::OpenAndReadOnce("port_bench", ports, link, bytes)) return 1;
  const std::vector<std::uint8_t>& sentRequest = bytes.request;
  const std::vector<std::uint8_t>& reply = bytes.reply;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t peer = StartEchoPeer(pair[1], pair[0], reply, peerCpu);
  close(pair[1]);

  std::uint8_t buffer[kiv::ReplyFrameMax];
  for (int i = 0; i < 2000; ++i) link.ReadClock();  // warm both paths up
  std::vector<double> viaTool, bare;
  const int failures = kiv::bench::MeasureInterleaved(
      perSide, kBlock, [&] { return link.ReadClock() != nullptr; },
      [&] {
        send(pair[0], sentRequest.data(), sentRequest.size(), MSG_NOSIGNAL);
        pollfd p{pair[0], POLLIN, 0};
        poll(&p, 1, 500);
        return read(pair[0], buffer, sizeof buffer) == static_cast<ssize_t>(reply.size());
      },
      viaTool, bare);
  close(pair[0]);
  waitpid(peer, nullptr, 0);
  if (viaTool.empty() || bare.empty()) {
    std::fprintf(stderr, "port_bench: %d failures, no figures\n", failures);
    return 1;
  }

  const Figures tool = Summarise(viaTool);
  const Figures ping = Summarise(bare);
  std::printf("tool on CPU %d, the simulated machine and the bare peer on CPU %d\n", toolCpu,
              peerCpu);
  std::printf(
      "ReadClock via port layer to kiv-rtc-sim: median %.1f us, p99 %.1f us (%zu round trips)\n",
      tool.median, tool.p99, viaTool.size());
  std::printf(
      "bare SOCK_SEQPACKET ping-pong, same bytes: median %.1f us, p99 %.1f us (%zu round trips)\n",
      ping.median, ping.p99, bare.size());
  std::printf("ratio: median %.2f, p99 %.2f (goal: median at most 1.2)\n",
              tool.median / ping.median, tool.p99 / ping.p99);
  if (failures != 0) std::printf("failed round trips: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
