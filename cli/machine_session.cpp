#include "cli/machine_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port/open_failure.h"
#include "port/open_failure_words.h"
#include "port/recorded_interface.h"

namespace kiv::cli {

namespace {

// What the errno of a failed open makes of the machine.
const char* OpenFailureKind(int error) {
  switch (error) {
    case EBUSY:
      return "in-use";
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
      return "unplugged";
    default:
      return "cannot-open";
  }
}

// The reason word of a port that cannot be opened.
std::string CannotOpenReason(int error) {
  if (error == EACCES || error == EPERM) return "permission";
  return WordsForOpenFailure(error, NodeRole::MachinePort).cause;
}

}  // namespace

Failure NoAnswerFailure() {
  return {"no-answer", "", "the machine does not answer"};
}

MachineSession::MachineSession(MachinePlatform& platform, MachineInfo info, LinkSequence& sequence,
                               PcClock& clock, Transcribed transcribed)
    : info_(std::move(info)),
      ports_(platform.MakePorts(
          std::make_unique<RecordedInterface>(info_.interfacePath,
                                              static_cast<std::uint8_t>(info_.portNumber),
                                              info_.discoveryNode),
          1)),
      transcript_(*ports_),
      link_(transcribed == Transcribed::Yes ? static_cast<PortChannel&>(transcript_) : *ports_,
            sequence),
      clock_(clock) {
  // Diagnostic lines go where they cannot mix with the JSON on standard output.
  link_.SetDiagnostics(stderr);
}

MachineSession::~MachineSession() {
  link_.CloseLinkLock();
}

bool MachineSession::Open(Failure& failure) {
  const std::int32_t count = ports_->EnumeratePorts();
  for (std::int32_t i = 0; i < count; ++i) {
    if (info_.interfacePath == ports_->GetPortEntry(i)->interfacePath) index_ = i;
  }
  if (index_ < 0) {
    failure = {"unplugged", "", "the machine has gone"};
    return false;
  }
  const std::int64_t until = clock_.SteadyUs() + waitUs_;
  while (ports_->OpenPort(index_, DataStreamName) == -1) {
    const int error = ports_->LastOpenError();
    const std::string kind = OpenFailureKind(error);
    if (kind == "in-use") {
      const std::int64_t now = clock_.SteadyUs();
      if (now < until) {
        clock_.SleepUntilSteadyUs(std::min(until, now + HeldPortRetryUs));
        continue;
      }
    }
    // The window's sentence: the cause (and for a held port the likely holders) and what to do.
    const std::string text = DescribeOpenFailure(info_.node.empty() ? info_.label : info_.node,
                                                 error, NodeRole::MachinePort);
    failure = {kind, kind == "cannot-open" ? CannotOpenReason(error) : "", text};
    return false;
  }
  openedUs_ = clock_.SteadyUs();
  link_.InitLink(RtcAppHeader, LinkTag, index_);
  ports_->DrainPort(index_);
  return true;
}

std::uint32_t MachineSession::Drain() {
  return index_ < 0 ? 0 : ports_->DrainPort(index_);
}

bool MachineSession::QueryText(int command, std::string& text, Failure& failure) {
  std::uint8_t reply[ReplyPayloadMax];
  // An empty reply and no reply both give 0; the link tells which.
  const std::uint32_t n = link_.Query(command, {}, reply);
  if (n == 0 && !link_.LastExchangeAnswered()) {
    failure = NoAnswerFailure();
    return false;
  }
  text.assign(reinterpret_cast<const char*>(reply), std::min<std::size_t>(n, sizeof reply));
  return true;
}

}  // namespace kiv::cli
