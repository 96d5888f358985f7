// What kiv-rtc-sim's socket says to each client as it takes the connection, before anything
// else, and how its nodes tell that they say it: the port layer's open waits for it, so that a
// machine that serves another client refuses the open there (EBUSY, as usblp refuses a second
// open), with no moment in which a second client gets in.
#pragma once

#include <cstdint>

namespace kiv {

// One message of one byte.
inline constexpr std::uint8_t GreetingTaken = 0x06;  // ACK: the machine is yours
inline constexpr std::uint8_t GreetingInUse = 0x15;  // NAK: it serves another; then it closes
// The mark on a node that greets: the sticky bit (S_ISVTX), which means nothing else on a socket.
inline constexpr unsigned GreetingNodeMark = 01000;
// How long an open waits for the greeting: far beyond a simulator's turn, short beside a
// reply limit's worth of a stalled one.
inline constexpr int GreetingWaitMilliseconds = 1000;

}  // namespace kiv
