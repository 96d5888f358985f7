// One machine as kivrtc works it: its own port layer and its own link, so that machines can
// be worked from several threads at once without sharing anything mutable.
#pragma once

#include <memory>
#include <string>

#include "cli/exchange_transcript.h"
#include "port/port_layer.h"
#include "protocol/command_exchange.h"
#include "timing/pc_clock.h"

namespace kiv::cli {

// What discovery tells of a machine, before anything is sent to it.
struct MachineInfo {
  int index = -1;  // in the run's port table
  int portNumber = 0;
  std::string label;  // "USB000", as the window names ports
  std::string node;   // the device node, e.g. /dev/usb/lp0
  std::string interfacePath;
  // The USB serial as discovery read it, else the interface path's instance field (the
  // device's place on Linux, Windows's instance ID part on Windows).
  std::string serial;
  std::string productId;
  // How discovery reaches it (InterfaceRecord::node): a session opens it by that alone.
  int discoveryNode = -1;
};

// Why a machine could not be worked: a short kind for scripts, a sentence for people.
struct Failure {
  // "in-use" (another program holds its port), "unplugged", "cannot-open", "no-answer",
  // "clock-fault", "refused", ...
  std::string kind;
  std::string reason;  // for cannot-open: "permission" or the system's word
  std::string text;
  bool Failed() const { return !kind.empty(); }
};

// The platform seam: the system's interfaces, listed once per run; a port layer per machine
// over a lister of its own; the name of a port's device node.
class MachinePlatform {
 public:
  virtual ~MachinePlatform() = default;
  virtual std::unique_ptr<InterfaceLister> MakeLister() = 0;
  // capacity: the entries of its port table.
  virtual std::unique_ptr<PortLayer> MakePorts(std::unique_ptr<InterfaceLister> lister,
                                               int capacity) = 0;
  virtual std::string NodeOf(const PortEntry& entry) = 0;
};

// The platform this build runs on, under KIV_RTC_SYSROOT when it is set.
std::unique_ptr<MachinePlatform> MakeSystemPlatform();

// How often a port that another program holds is tried again while --wait lasts: often
// enough to come before a program that holds it again straight away.
inline constexpr std::int64_t HeldPortRetryUs = 5000;

class MachineSession {
 public:
  // sequence: the run's, which every session's link draws from. clock: whose steady time the
  // wait for a held port runs on. transcribed: the link's exchanges go through Transcript(),
  // which can take them down (diagnose); otherwise straight to the port layer.
  enum class Transcribed { No, Yes };
  MachineSession(MachinePlatform& platform, MachineInfo info, LinkSequence& sequence,
                 PcClock& clock, Transcribed transcribed = Transcribed::No);
  MachineSession(const MachineSession&) = delete;
  MachineSession& operator=(const MachineSession&) = delete;
  ~MachineSession();

  // How long Open waits for a port that another program holds to come free (--wait); without
  // it a held port fails at once.
  void WaitForHeldPort(std::int64_t waitUs) { waitUs_ = waitUs; }

  // Opens the machine's port as the run's discovery recorded it (nothing is listed again)
  // and takes whatever is pending there (a late reply meant for an earlier program). False
  // with failure set.
  bool Open(Failure& failure);
  // The steady time at which Open had the port, before it took what was pending: the wait for
  // a held port is not part of any command's time limit.
  std::int64_t OpenedUs() const { return openedUs_; }

  // Takes what is pending at the port (a late reply); the bytes taken.
  std::uint32_t Drain();

  // A text reply (GetDevID, GetDevName) into text; false with failure set when none came.
  bool QueryText(int command, std::string& text, Failure& failure);

  // The port broke under the last exchange (not only ran out of time): the machine may have
  // been unplugged.
  bool PortBroke() const { return ports_->LastTransferBroke(); }

  Link& Channel() { return link_; }
  // The port's side of the link's exchanges, for a session made Transcribed::Yes.
  TranscriptChannel& Transcript() { return transcript_; }
  const MachineInfo& Info() const { return info_; }

 private:
  MachineInfo info_;
  std::unique_ptr<PortLayer> ports_;
  TranscriptChannel transcript_;
  Link link_;
  int index_ = -1;
  PcClock& clock_;
  std::int64_t waitUs_ = 0;
  std::int64_t openedUs_ = 0;
};

Failure NoAnswerFailure();

}  // namespace kiv::cli
