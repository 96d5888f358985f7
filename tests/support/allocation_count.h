// Counts every operator new of the test binary that includes this header (in exactly one of
// its files), so a test can show that a stretch of code allocates nothing.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace kiv::test {
inline std::atomic<long> allocationCount{0};
inline long Allocations() {
  return allocationCount.load(std::memory_order_relaxed);
}
}  // namespace kiv::test

void* operator new(std::size_t size) {
  kiv::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// gcc, seeing through the replacement new, takes these frees for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
