// The seed inputs of the simulator_requests fuzz target, each named after what it holds,
// with the number of replies it must draw. simulator_requests_seeds writes them to
// corpus/simulator_requests; the simulator's tests check the files against this list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/clock_record.h"
#include "protocol/command_exchange.h"
#include "protocol/frame_codec.h"
#include "tests/simulator/sim_test_support.h"

namespace kiv::test {

// Builds fuzz inputs in the layout the harness reads: a fault byte, a read-control byte, then
// request bytes. One maker frames nearly all the requests, and a small lambda joins them behind
// the two control bytes. Whole, cut and damaged requests are mixed so that the reply count shows
// which of them the machine answered.
struct SimulatorSeed {
  std::string name;
  std::vector<std::uint8_t> input;
  std::size_t replies;
};

inline std::vector<SimulatorSeed> SimulatorSeeds() {
  using Bytes = std::vector<std::uint8_t>;
  RequestMaker maker;
  // Parts are joined with no separator, so with reads 0 the machine gets them all in one read.
  auto input = [](std::uint8_t faults, std::uint8_t reads, std::initializer_list<Bytes> parts) {
    Bytes all = {faults, reads};
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The year is stored high byte first: 0x07E8 is 2024.
  const ClockRecord july{{0x07, 0xE8}, 7, 19, 8, 30, 0, 5, 0};
  const ClockRecord february30{{0x07, 0xE8}, 2, 30, 8, 30, 0, 5, 0};

  std::vector<SimulatorSeed> seeds;
  const Bytes r1 = maker.Make(ReadRTC), r2 = maker.Make(ReadRTC), r3 = maker.Make(ReadRTC);
  seeds.push_back({"merged_three_readrtc", input(0, 0, {r1, r2, r3}), 3});
  seeds.push_back({"split_bytewise_setrtcdirect",
                   input(0, 1, {maker.Make(SetRTCDirect, SealedRecord(july))}), 1});
  const Bytes cut = maker.Make(ReadRTC);
  seeds.push_back({"truncated_length",
                   input(0, 0, {Bytes(cut.begin(), cut.begin() + 15), maker.Make(GetDevID)}), 1});
  Bytes badCrc = maker.Make(ReadRTC);
  // The CRC ends the frame, so flipping one bit here spoils only the CRC.
  badCrc.back() ^= 0x01;
  seeds.push_back({"bad_crc", input(0, 0, {badCrc}), 0});
  seeds.push_back(
      {"garbage_then_getdevid",
       input(0, 0, {{0x00, 0x1A, 0x1A, '$', 0x1A, '$', 'i', '9', 0xFF}, maker.Make(GetDevID)}), 1});
  // Built by hand to write the command as 01. The length 0x000E is 14: the ten bytes after it here
  // plus four of CRC.
  Bytes leadingZero = {0x1A, '$',  'i',  '0', '1', 'S', 0x00, 0x0E, 0x12,
                       0x34, 0x56, 0x79, '0', '1', 'S', 0x00, 0x00, 0x00};
  // The CRC is correct, from the length field on, so a bad checksum cannot be why no reply comes.
  const std::uint32_t crc = FrameCrc({leadingZero.data() + 6, 12});
  for (int k = 3; k >= 0; --k) leadingZero.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  seeds.push_back({"leading_zero_command", input(0, 0, {leadingZero}), 0});
  seeds.push_back({"length_over_max_then_readrtc",
                   input(0, 0, {{0x1A, '$', 'i', '1', 'S', 0xFF, 0xFF}, maker.Make(ReadRTC)}), 1});
  const Bytes longOne = maker.Make(SetRTCDirect, SealedRecord(july));
  seeds.push_back({"sealed_head_then_readrtc",
                   input(0, 0, {Bytes(longOne.begin(), longOne.begin() + 30), maker.Make(ReadRTC)}),
                   1});
  seeds.push_back({"setrtcdirect_wrong_password",
                   input(0, 0, {maker.Make(SetRTCDirect, SealedRecord(july, "wrong"))}), 1});
  seeds.push_back({"setrtcdirect_invalid_date",
                   input(0, 0, {maker.Make(SetRTCDirect, SealedRecord(february30))}), 1});
  seeds.push_back({"unknown_command_99", input(0, 0, {maker.Make(99, {1, 2, 3})}), 0});
  // 0x80 in the second byte selects the long device ID; in the first byte it would be the unplug
  // fault.
  seeds.push_back({"long_id_exact_1024", input(0, 0x80, {maker.Make(GetDevID)}), 1});
  seeds.push_back({"fault_bad_seq", input(0x02, 0, {maker.Make(ReadRTC)}), 1});
  // Still counts as one reply, because the harness counts by the length field and skips
  // CheckResponse for this fault.
  seeds.push_back({"fault_bad_crc", input(0x01, 0, {maker.Make(ReadRTC)}), 1});
  seeds.push_back(
      {"fault_no_reply", input(0x40, 0, {maker.Make(ReadRTC), maker.Make(GetDevID)}), 0});
  Bytes eight;
  for (int k = 0; k < 8; ++k) {
    const Bytes r = maker.Make(ReadRTC);
    eight.insert(eight.end(), r.begin(), r.end());
  }
  // Eight requests go in, but the unplug comes after six.
  seeds.push_back({"fault_unplug_after_requests", input(0x80, 0, {eight}), 6});
  seeds.push_back({"fault_weekday_255_reads_of_21", input(0x08, 21, {eight}), 8});
  seeds.push_back({"fault_delay_merged", input(0x20, 0, {r1, r2, r3}), 3});
  // 0x14 sets bits 2 and 4, the two faults together.
  seeds.push_back({"fault_empty_id_frozen",
                   input(0x14, 0, {maker.Make(GetDevID), maker.Make(ReadRTC), maker.Make(ReadRTC)}),
                   3});
  // Reads of 10 bytes, each followed by a new connection, never deliver a whole request on one
  // connection.
  seeds.push_back({"reconnect_drops_half_requests",
                   input(0, 0x40 | 10, {maker.Make(ReadRTC), maker.Make(GetDevID)}), 0});
  return seeds;
}

}  // namespace kiv::test
