// Threads for work that must not hold up the message loop, and a mailbox to
// hand results back.  The Windows compilers' thread model has no std::thread
// or std::mutex, hence these few wrappers.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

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

// A lock on what threads share, and a condition they wait for under it.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class Condition;
  struct State;
  std::unique_ptr<State> state_;
};

// Holds a Mutex for its own lifetime.
class Hold {
 public:
  explicit Hold(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~Hold() { mutex_.Unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Mutex& mutex_;
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Releases the held mutex while it waits for a wake-up (or a spurious
  // one: callers wait in a loop on what they wait for).
  void Wait(Mutex& held);
  void WakeAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The processors this program may run on (at least 1).
unsigned ProcessorCount();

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
