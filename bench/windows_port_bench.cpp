// Windows, under Wine: ReadClock through the Windows port layer (CreateFileA on the
// registered interface, overlapped WriteFile and ReadFile, CheckResponse) to kiv-rtc-sim.exe,
// next to a bare message-mode named-pipe ping-pong of the same bytes with a second process
// of this program that only answers. Both run in one run, interleaved in blocks.
//
//   windows_port_bench.exe [round-trips per side, default 5000]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/round_trip_figures.h"
#include "bench/tool_exchange.h"
#include "port/windows_port_layer.h"
#include "protocol/command_exchange.h"
#include "tests/windows/sim_process_windows.h"

namespace {

using kiv::bench::Figures;
using kiv::bench::Summarise;

// The peer: one message-mode pipe instance, the same reply to every message.
int ServeEcho(const char* pipeName, const char* replyHex) {
  // Two hex digits make one byte, so "0a1f" gives 0x0a and 0x1f; a last digit without a partner is
  // dropped.
  std::vector<std::uint8_t> reply;
  for (const char* p = replyHex; p[0] != '\0' && p[1] != '\0'; p += 2)
    reply.push_back(
        static_cast<std::uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
  // In message mode one write is one message and one read returns one, so the loop below needs no
  // framing of its own.
  HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 1024,
                                 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  // The client may connect between the creation of the pipe and this call. It then fails with
  // ERROR_PIPE_CONNECTED, which means the connection is already there.
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  std::uint8_t request[2048];
  for (;;) {
    DWORD got = 0;
    DWORD sent = 0;
    // Fails once the bench closes its end; that is how this process learns to stop.
    if (!ReadFile(pipe, request, sizeof request, &got, nullptr)) break;
    if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &sent, nullptr)) break;
  }
  CloseHandle(pipe);
  return 0;
}

// The inverse of the decoding in ServeEcho. The text holds no spaces, so it stays a single
// argument on the peer's command line.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything else, since the second process runs this same program and must only
  // answer, not start a simulator or a peer of its own.
  if (argc == 4 && std::strcmp(argv[1], "--echo") == 0) return ServeEcho(argv[2], argv[3]);
  // At least 100 round trips; text that is no number reads as 0 and so gives 100 too.
  const int perSide = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  constexpr int kBlock = 250;

  kiv::test::WindowsSim sim;
  if (!sim.Start({})) {
    std::fprintf(stderr, "windows_port_bench: %s\n", sim.Output().c_str());
    return 1;
  }
  kiv::PortLayer ports = kiv::MakeWindowsPortLayer();
  kiv::Link link(ports);
  // The bare side sends the request the link sends and gets the reply it gets.
  kiv::bench::ExchangeBytes bytes;
  // Has to come before the peer is started, because the reply read here is handed over on its
  // command line.
  if (!kiv::bench::OpenAndReadOnce("windows_port_bench", ports, link, bytes)) return 1;
  const std::vector<std::uint8_t>& sentRequest = bytes.request;
  const std::vector<std::uint8_t>& reply = bytes.reply;

  // The process id keeps the pipe names of two benches running at once apart.
  const std::string pipeName =
      "\\\\.\\pipe\\kiv-bench-echo-" + std::to_string(GetCurrentProcessId());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  // The program's path is quoted because it may contain spaces.
  std::string command = std::string("\"") + self + "\" --echo " + pipeName + " " + Hex(reply);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION peer{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &peer)) {
    std::fprintf(stderr, "windows_port_bench: cannot start the echo peer\n");
    return 1;
  }
  HANDLE pipe = INVALID_HANDLE_VALUE;
  // The peer needs a moment to create its pipe, so opening is tried up to 500 times, 10 ms apart:
  // about 5 seconds.
  for (int tries = 0; tries < 500 && pipe == INVALID_HANDLE_VALUE; ++tries) {
    pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (pipe == INVALID_HANDLE_VALUE) Sleep(10);
  }
  // A client handle starts in byte-read mode even on a message pipe, so it is switched to have
  // each read return one message.
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (pipe == INVALID_HANDLE_VALUE || !SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    std::fprintf(stderr, "windows_port_bench: cannot open the echo pipe\n");
    return 1;
  }

  std::uint8_t buffer[kiv::ReplyFrameMax];
  for (int i = 0; i < 500; ++i) link.ReadClock();  // warm both paths up
  std::vector<double> viaTool, bare;
  // Whole blocks are run, so the tool's side can end above perSide: 100 asked for gives 250
  // samples when none fail, and 5000 takes 20 blocks.
  const int failures = kiv::bench::MeasureInterleaved(
      perSide, kBlock, [&] { return link.ReadClock() != nullptr; },
      [&] {
        DWORD sent = 0;
        DWORD got = 0;
        // A trip is whole only when the reply has the expected length; its bytes are not compared.
        return WriteFile(pipe, sentRequest.data(), static_cast<DWORD>(sentRequest.size()), &sent,
                         nullptr) &&
               ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got == reply.size();
      },
      viaTool, bare);
  // Closed before the wait, because the close is what ends the peer's loop; the other way round
  // the wait would run its full 5 seconds.
  CloseHandle(pipe);
  WaitForSingleObject(peer.hProcess, 5000);
  CloseHandle(peer.hProcess);
  CloseHandle(peer.hThread);
  sim.Stop();
  // Summarise indexes into its samples, so each side needs at least one.
  if (viaTool.empty() || bare.empty()) {
    std::fprintf(stderr, "windows_port_bench: %d failures, no figures\n", failures);
    return 1;
  }

  const Figures tool = Summarise(viaTool);
  const Figures ping = Summarise(bare);
  std::printf("%-52s %9s %9s\n", "path (round trip, us)", "median", "p99");
  std::printf("%-52s %9.1f %9.1f\n", "ReadClock via the port layer to kiv-rtc-sim.exe", tool.median,
              tool.p99);
  std::printf("%-52s %9.1f %9.1f\n", "bare message-mode named-pipe ping-pong", ping.median,
              ping.p99);
  // The ratio of the two medians and of the two p99s, not a percentile of ratios trip by trip.
  std::printf("%-52s %9.2f %9.2f\n", "ratio", tool.median / ping.median, tool.p99 / ping.p99);
  // The failures of both sides are counted together.
  std::printf("round trips per side: %zu; failures: %d\n", viaTool.size(), failures);
  return 0;
}
