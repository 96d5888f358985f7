// The one lock that keeps exchanges from overlapping.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kiv {

// A binary semaphore that knows its holder. Another thread waits for it; the holding
// thread itself never waits: a nested acquire (a timer run from a message loop inside an
// exchange) fails at once instead of deadlocking the user-interface thread.
class LinkLock {
 public:
  void Create();
  void Close();
  bool Exists() const;

  // False when the lock does not exist or when this thread already holds it.
  bool Acquire();
  void Release();

  // 1 when free, 0 while an exchange holds it (and when it does not exist).
  int Count() const;
  bool HeldByThisThread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  bool exists_ = false;
  int count_ = 0;
  std::thread::id holder_{};
};

}  // namespace kiv
