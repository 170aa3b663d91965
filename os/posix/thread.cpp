// os/thread.h on POSIX: the standard library's threads.
#include "os/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace os {

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body)
    : state_(std::make_unique<State>(State{std::thread(std::move(body))})) {}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (state_->thread.joinable()) state_->thread.join();
}

struct Mutex::State {
  std::mutex mutex;
};
Mutex::Mutex() : state_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { state_->mutex.lock(); }
void Mutex::Unlock() { state_->mutex.unlock(); }

struct Condition::State {
  std::condition_variable_any condition;
};
Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;
void Condition::Wait(Mutex& held) { state_->condition.wait(held.state_->mutex); }
void Condition::WakeAll() { state_->condition.notify_all(); }

unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

struct Mailbox::State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> items;
};

Mailbox::Mailbox() : state_(std::make_unique<State>()) {}
Mailbox::~Mailbox() = default;

Mailbox::Mailbox(Mailbox&&) noexcept = default;
Mailbox& Mailbox::operator=(Mailbox&&) noexcept = default;

void Mailbox::Put(std::function<void()> item) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->items.push_back(std::move(item));
  }
  state_->arrived.notify_one();
}

std::function<void()> Mailbox::Take(int timeout_ms) {
  std::unique_lock lock(state_->mutex);
  const auto ready = [this] { return !state_->items.empty(); };
  if (timeout_ms < 0) {
    state_->arrived.wait(lock, ready);
  } else if (!state_->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return {};
  }
  std::function<void()> item = std::move(state_->items.front());
  state_->items.pop_front();
  return item;
}

}  // namespace os
