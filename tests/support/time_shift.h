// A virtual time ahead of the real one, shared by the programs of one scenario, so that a test
// gets minutes of drift samples in seconds. The simulator follows a shift file of its own
// (--time-shift-file) as it changes; every other program runs under libfaketime (Debian's
// package libfaketime) with the shift of the moment it starts (FAKETIME=+N), since libfaketime's
// rereading of a changing shift is not safe in a program with threads. The shift only grows,
// and moves only while no program of the scenario measures or runs a window.
//
//   TimeShift shift(directory);
//   if (!shift.Available()) GTEST_SKIP() << shift.Why();
//   sim.Start({.args = shift.SimArgs(...)});
//   RunKivrtc({"offset"}, shift.Env());
//   shift.Advance(40);
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

class TimeShift {
 public:
  explicit TimeShift(const std::string& directory);

  bool Available() const { return !library_.empty(); }
  const std::string& Why() const { return why_; }
  // The simulator's arguments: args and the shift file.
  std::vector<std::string> SimArgs(std::vector<std::string> args) const;
  // "NAME=value" entries that put a program under the shift of now.
  std::vector<std::string> Env() const;
  // The shift grows by this many whole seconds.
  void Advance(int seconds);

  // The preload library, when it is installed; empty otherwise.
  static std::string Library();

 private:
  void Write() const;

  std::string file_;
  std::string library_;
  std::string why_;
  int seconds_ = 0;
};

}  // namespace kiv::test
