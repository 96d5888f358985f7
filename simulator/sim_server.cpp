#include "simulator/sim_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kiv {

SimServer::~SimServer() {
  for (int fd : stopPipe_)
    if (fd >= 0) close(fd);
}

bool SimServer::Init(std::string& error) {
  if (pipe2(stopPipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  // The stop pipe's entry, even when no machine is added.
  fds_.resize(1 + slots_.size() * TransportPollMax);
  return true;
}

void SimServer::Add(MachineService& service, Transport& transport, UnplugHook onUnplug,
                    PlugHook onPlug) {
  slots_.push_back({&service, &transport, std::move(onUnplug), std::move(onPlug), false});
  fds_.resize(1 + slots_.size() * TransportPollMax);
  counts_.resize(slots_.size());
}

void SimServer::RequestStop() {
  const char byte = 1;
  // The pipe does not block, so a signal handler cannot hang here; when it is full the write
  // fails, but a byte is already waiting to stop the loop.
  [[maybe_unused]] const ssize_t ignored = write(stopPipe_[1], &byte, 1);
}

void SimServer::SendDue(Slot& slot, const Instant& now) {
  ReplyQueue& replies = slot.service->Replies();
  std::span<const std::uint8_t> transfer;
  while (slot.transport->Connected() && replies.NextTransfer(now.steadyMicros, transfer)) {
    const SendResult result = slot.transport->Send(transfer);
    if (result.kind == SendResult::NoPeer) {
      slot.transport->PeerGone(*slot.service, now);
      return;
    }
    if (result.kind == SendResult::WouldBlock || (result.count == 0 && !transfer.empty())) {
      slot.writeBlocked = true;
      return;
    }
    replies.Sent(result.count, now.steadyMicros);
  }
}

void SimServer::Unplug(Slot& slot, const Instant& now) {
  slot.transport->Unplug();
  slot.service->MarkUnplugged(now);
  if (slot.onUnplug) slot.onUnplug(*slot.service);
}

void SimServer::Plug(Slot& slot, const Instant& now) {
  if (!slot.onPlug || !slot.onPlug(*slot.service)) {
    slot.service->GiveUpPlugging();
    return;
  }
  // The block belonged to the connection before the unplug; left set, it would hold back replies
  // on the new one.
  slot.writeBlocked = false;
  slot.service->MarkPlugged(now);
}

bool SimServer::AllUnplugged() const {
  // Entries that never answer count as done, so with no answering machine this is true at once.
  return std::all_of(slots_.begin(), slots_.end(),
                     [](const Slot& s) { return !s.service->Answers() || s.service->Unplugged(); });
}

int SimServer::TimeoutMillis(const Instant& now) const {
  std::int64_t deadline = NoDeadline;
  for (const Slot& slot : slots_) {
    // Taken before the skip below, because an unplugged machine must still wake the loop to be
    // plugged in again.
    deadline = std::min(deadline, slot.service->PlugAt());
    if (slot.service->Unplugged()) continue;
    deadline = std::min(deadline, slot.service->UnplugAt());
    deadline = std::min(deadline, slot.transport->RetryDeadline());
    if (slot.transport->Connected() && !slot.writeBlocked)
      deadline = std::min(deadline, slot.service->Replies().FrontDue());
  }
  if (deadline == NoDeadline) return -1;
  const std::int64_t wait = deadline - now.steadyMicros;
  if (wait <= 0) return 0;
  // Rounded up, so a wake-up never comes before what it waits for.
  return static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 60000));
}

int SimServer::Run() {
  while (true) {
    Instant now = time_.Now();
    for (Slot& slot : slots_) {
      if (slot.service->UnplugDue(now.steadyMicros)) Unplug(slot, now);
      if (slot.service->PlugDue(now.steadyMicros)) Plug(slot, now);
    }
    if (endWhenAllUnplugged_ && AllUnplugged()) return 0;
    for (Slot& slot : slots_)
      if (!slot.service->Unplugged() && !slot.writeBlocked) SendDue(slot, now);

    std::size_t used = 0;
    fds_[used++] = {stopPipe_[0], POLLIN, 0};
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      Slot& slot = slots_[k];
      counts_[k] = 0;
      if (slot.service->Unplugged()) continue;
      pollfd entries[TransportPollMax];
      counts_[k] = slot.transport->PollEntries(entries, *slot.service, slot.writeBlocked, now);
      std::copy_n(entries, counts_[k], fds_.begin() + used);
      used += counts_[k];
    }

    // The replies went out first; the trace lines of their requests follow before the wait.
    trace_.Flush();
    const int timeout = TimeoutMillis(now);
    const int ready = poll(fds_.data(), used, timeout);
    if (ready < 0) {
      // A signal cut the wait short; the new pass works out the deadline again and its poll sees
      // any stop byte.
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds_[0].revents & POLLIN) return 0;

    std::size_t at = 1;
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      Slot& slot = slots_[k];
      const pollfd* entries = fds_.data() + at;
      // Slots are walked in the order their entries were gathered, so the same counts lead to each
      // one's entries.
      at += counts_[k];
      if (counts_[k] == 0) continue;
      for (int e = 0; e < counts_[k]; ++e)
        if (entries[e].revents & (POLLOUT | POLLHUP | POLLERR)) slot.writeBlocked = false;
      slot.transport->HandleEvents(entries, counts_[k], *slot.service, time_);
    }
  }
}

}  // namespace kiv
