// GoogleTest's Notification for compilers whose thread model has no
// std::mutex (MinGW-w64's win32 model).  Only GoogleTest's own thread
// helpers use it; the tests here run on one thread.
#pragma once

#ifdef __cplusplus
#include <atomic>

namespace testing::internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_ = true; }
  void WaitForNotification() {
    while (!notified_) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
#endif
