// Drives a window test from a thread of its own while the GUI thread runs the tool's modal
// loops. Each step runs on the GUI thread as a posted call, which every nested loop
// (dialogs, message boxes) delivers, so a test can be written top to bottom:
//
//   UiDriver::Run([&] { app.InitInstance(); }, [&](UiDriver& d) {
//     ASSERT_TRUE(d.WaitFor([&] { return app.Window() != nullptr; }, "main window"));
//     d.Do([&] { Click(*app.Window(), SyncTimeButton); });
//   });
//
// When the script ends, the driver closes every box and window until the GUI side returns.
#pragma once

#include <atomic>
#include <functional>
#include <type_traits>

namespace kiv::test {

class UiDriver {
 public:
  // Runs gui on this (the GUI) thread and script on another; returns when both are done.
  static void Run(const std::function<void()>& gui, const std::function<void(UiDriver&)>& script);

  // Runs step on the GUI thread and waits for it. A step that opens a modal loop (a click
  // whose handler shows a box) returns only when that loop ends: Post it instead.
  void Do(const std::function<void()>& step);
  // Runs step on the GUI thread without waiting for it.
  void Post(const std::function<void()>& step);
  template <class F>
  auto Get(F f) -> std::invoke_result_t<F> {
    std::invoke_result_t<F> value{};
    Do([&] { value = f(); });
    return value;
  }
  // Polls condition on the GUI thread until it holds; false (and a test failure naming what)
  // after timeoutMs.
  bool WaitFor(const std::function<bool()>& condition, const char* what, int timeoutMs = 10000);

 private:
  std::atomic<bool> guiDone_{false};
};

}  // namespace kiv::test
