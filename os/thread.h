// Threads for work that must not hold up the message loop, and a mailbox to
// hand results back.  The Windows compilers' thread model has no std::thread
// or std::mutex, hence these few wrappers.
#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace os {

// A thread running `body`; joined when dropped.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Join();  // waits for the body to return; once

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A lock held by one thread at a time.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Holds a Mutex while it lives.
class Locked {
 public:
  explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~Locked() { mutex_.Unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Mutex& mutex_;
};

// A queue of callbacks that any thread may put into and one thread takes
// from, waiting when it is empty.
class Mailbox {
 public:
  Mailbox();
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;
  Mailbox(Mailbox&&) noexcept;
  Mailbox& operator=(Mailbox&&) noexcept;

  void Put(std::function<void()> item);
  // The oldest item, waiting up to `timeout_ms` (-1: without a limit) for
  // one; an empty function when none came.
  std::function<void()> Take(int timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace os
