/*
 * Lets a script thread steer a GUI thread that is busy in modal loops. Do, Post and, through Get,
 * WaitFor queue their steps on qApp, and whichever loop is running delivers them. Run ties the two
 * threads together and joins the script before its locals go.
 */
#include "tests/app/support/ui_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QWidget>
#include <chrono>
#include <thread>

namespace kiv::test {

namespace {

// Every open dialog, message boxes included, from the top down.
void CloseEverything() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
      dialog->reject();
  }
}

}  // namespace

void UiDriver::Run(const std::function<void()>& gui, const std::function<void(UiDriver&)>& script) {
  UiDriver driver;
  QEventLoop rest;
  bool scriptDone = false;
  std::thread thread([&] {
    script(driver);
    // Unwind whatever the script left open, also after a failed step.
    while (!driver.guiDone_) {
      QMetaObject::invokeMethod(qApp, CloseEverything, Qt::BlockingQueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QMetaObject::invokeMethod(
        &rest,
        [&] {
          scriptDone = true;
          rest.quit();
        },
        Qt::QueuedConnection);
  });
  gui();
  driver.guiDone_ = true;
  // The script thread may still be blocked on a queued step; this loop delivers it, where a bare
  // join would deadlock.
  if (!scriptDone) rest.exec();
  thread.join();
}

void UiDriver::Do(const std::function<void()>& step) {
  // Called on the GUI thread itself, this would deadlock.
  QMetaObject::invokeMethod(qApp, step, Qt::BlockingQueuedConnection);
}

void UiDriver::Post(const std::function<void()>& step) {
  QMetaObject::invokeMethod(qApp, step, Qt::QueuedConnection);
}

bool UiDriver::WaitFor(const std::function<bool()>& condition, const char* what, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before the deadline, so the condition is tried at least once even with timeoutMs 0.
    if (Get([&] { return condition(); })) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "timed out waiting for " << what;
  return false;
}

}  // namespace kiv::test
