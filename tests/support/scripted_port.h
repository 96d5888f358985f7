// A port that plays scripted replies and records every request, for exchange tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/port_channel.h"

namespace kiv::test {

// A reply frame as a machine would send it: lead, whole length, app header, sequence,
// command byte, payload length, payload and CRC. Writes it into frame, which must hold
// payload.size() + ReplyOverhead bytes, and returns that length; allocates nothing.
inline std::size_t PutReplyFrame(std::span<std::uint8_t> frame, std::uint32_t sequence,
                                 std::uint8_t command, std::span<const std::uint8_t> payload,
                                 std::uint32_t appHeader = 0x52544300) {
  const std::size_t length = payload.size() + ReplyOverhead;
  frame[0] = ReplyLead;
  PutBigEndian(frame.data() + 1, static_cast<std::uint32_t>(length), 2);
  PutBigEndian(frame.data() + 3, appHeader, 4);
  PutBigEndian(frame.data() + 7, sequence, 4);
  frame[11] = command;
  PutBigEndian(frame.data() + 12, static_cast<std::uint32_t>(payload.size()), 2);
  std::copy(payload.begin(), payload.end(), frame.begin() + 14);
  PutBigEndian(frame.data() + 14 + payload.size(), FrameCrc({frame.data(), 14 + payload.size()}),
               4);
  return length;
}

inline std::vector<std::uint8_t> ReplyFrame(std::uint32_t sequence, std::uint8_t command,
                                            const std::vector<std::uint8_t>& payload,
                                            std::uint32_t appHeader = 0x52544300) {
  std::vector<std::uint8_t> f(payload.size() + ReplyOverhead);
  PutReplyFrame(f, sequence, command, payload, appHeader);
  return f;
}

// The clock of ScriptedPort's timed replies, for Link::SetSteadyClock.
inline std::int64_t ScriptedMicros = 0;
inline std::int64_t ScriptedSteadyMicros() {
  return ScriptedMicros;
}

class ScriptedPort : public PortChannel {
 public:
  struct Request {
    int port;
    std::vector<std::uint8_t> bytes;
  };
  // Answers a request (its bytes, with sequence at L + 2) with a reply, or nothing.
  using Responder = std::function<std::vector<std::uint8_t>(const Request&)>;

  bool writeFails = false;
  bool readFails = false;
  std::uint32_t readTimeout = 50;
  std::vector<Request> requests;
  std::vector<std::uint32_t> timeoutsAtRead;
  struct Transfer {
    std::vector<std::uint8_t> bytes;
    std::int64_t arrives = 0;  // on ScriptedMicros
  };
  std::deque<Transfer> replies;  // queued transfers, taken one per read
  Responder responder;
  // Replies as USB may hand them over: after emptyReads reads of nothing, in pieces of
  // pieceSize bytes (0: whole), one every pieceGapMicros from the write on. A read waits on
  // ScriptedMicros for the next piece, up to its time limit.
  int emptyReads = 0;
  std::size_t pieceSize = 0;
  std::int64_t pieceGapMicros = 0;
  std::function<void()>
      duringWrite;  // runs once, inside the next WritePort, as a modal notice would

  int WritePort(int index, const std::uint8_t* buffer, std::uint32_t& count) override {
    requests.push_back({index, std::vector<std::uint8_t>(buffer, buffer + count)});
    if (duringWrite) std::exchange(duringWrite, nullptr)();
    if (writeFails) {
      count = 0;
      return 0;
    }
    if (responder) {
      auto reply = responder(requests.back());
      if (!reply.empty()) Queue(reply);
    }
    return 1;
  }
  void Queue(const std::vector<std::uint8_t>& reply) {
    std::int64_t at = ScriptedMicros;
    for (int k = 0; k < emptyReads; ++k, at += pieceGapMicros) replies.push_back({{}, at});
    const std::size_t piece = pieceSize == 0 ? reply.size() : pieceSize;
    for (std::size_t offset = 0; offset < reply.size(); offset += piece, at += pieceGapMicros) {
      const std::size_t end = std::min(reply.size(), offset + piece);
      replies.push_back({{reply.begin() + offset, reply.begin() + end}, at});
    }
  }
  void SetReadTimeout(std::uint32_t milliseconds) override { readTimeout = milliseconds; }
  int ReadPort(int, std::uint8_t* buffer, std::uint32_t& count) override {
    timeoutsAtRead.push_back(readTimeout);
    if (readFails || replies.empty() ||
        replies.front().arrives > ScriptedMicros + std::int64_t{readTimeout} * 1000) {
      ScriptedMicros += std::int64_t{readTimeout} * 1000;
      count = 0;
      return 0;
    }
    ScriptedMicros = std::max(ScriptedMicros, replies.front().arrives);
    auto reply = std::move(replies.front().bytes);
    replies.pop_front();
    const std::uint32_t n =
        std::min<std::uint32_t>(count, static_cast<std::uint32_t>(reply.size()));
    std::copy(reply.begin(), reply.begin() + n, buffer);
    count = n;
    return 1;
  }

  // The sequence number and command of a request frame.
  static std::uint32_t SequenceOf(std::span<const std::uint8_t> request) {
    std::size_t L = 3;
    while (request[L] != 'S') ++L;
    return GetBigEndian(request.data() + L + 3, 4);
  }
  static int CommandOf(std::span<const std::uint8_t> request) {
    int command = 0;
    for (std::size_t i = 3; request[i] != 'S'; ++i) command = command * 10 + (request[i] - '0');
    return command;
  }
  static std::uint32_t SequenceOf(const Request& r) { return SequenceOf(r.bytes); }
  static int CommandOf(const Request& r) { return CommandOf(r.bytes); }
};

}  // namespace kiv::test
