/*
 * Passes a single permit between threads: count_ is 1 while it is free, holder_ names its taker,
 * and both change only under mutex_. Create has to come before Acquire can succeed, and Close
 * wakes the waiters so that they give up.
 */
#include "protocol/link_lock.h"

namespace kiv {

void LinkLock::Create() {
  std::lock_guard guard(mutex_);
  if (exists_) return;
  exists_ = true;
  count_ = 1;
}

void LinkLock::Close() {
  std::lock_guard guard(mutex_);
  exists_ = false;
  count_ = 0;
  freed_.notify_all();
}

bool LinkLock::Exists() const {
  std::lock_guard guard(mutex_);
  return exists_;
}

bool LinkLock::Acquire() {
  std::unique_lock guard(mutex_);
  if (!exists_) return false;
  if (count_ == 0 && holder_ == std::this_thread::get_id()) return false;
  // Close leaves count_ at 0, so without the exists_ test a waiter would go back to sleep for
  // good.
  freed_.wait(guard, [this] { return !exists_ || count_ == 1; });
  if (!exists_) return false;
  count_ = 0;
  holder_ = std::this_thread::get_id();
  return true;
}

void LinkLock::Release() {
  std::lock_guard guard(mutex_);
  if (!exists_ || count_ == 1) return;  // a count of 1 is its maximum
  count_ = 1;
  holder_ = {};
  freed_.notify_one();
}

int LinkLock::Count() const {
  std::lock_guard guard(mutex_);
  return count_;
}

bool LinkLock::HeldByThisThread() const {
  std::lock_guard guard(mutex_);
  return exists_ && count_ == 0 && holder_ == std::this_thread::get_id();
}

}  // namespace kiv
