// os/thread.h on Windows: the system's threads, critical sections and
// condition variables.
#include <windows.h>

#include "os/thread.h"

namespace os {

struct Thread::State {
  std::function<void()> body;
  HANDLE handle = nullptr;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  state_->handle = CreateThread(
      nullptr, 0,
      [](void* data) WINAPI -> DWORD {
        static_cast<State*>(data)->body();
        return 0;
      },
      state_.get(), 0, nullptr);
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (state_->handle == nullptr) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_->handle = nullptr;
}

struct Mailbox::State {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE arrived;
  std::deque<std::function<void()>> items;
};

Mailbox::Mailbox() : state_(std::make_unique<State>()) {
  InitializeCriticalSection(&state_->lock);
  InitializeConditionVariable(&state_->arrived);
}

Mailbox::~Mailbox() {
  if (state_ != nullptr) DeleteCriticalSection(&state_->lock);
}

Mailbox::Mailbox(Mailbox&&) noexcept = default;
Mailbox& Mailbox::operator=(Mailbox&&) noexcept = default;

void Mailbox::Put(std::function<void()> item) {
  EnterCriticalSection(&state_->lock);
  state_->items.push_back(std::move(item));
  LeaveCriticalSection(&state_->lock);
  WakeConditionVariable(&state_->arrived);
}

std::function<void()> Mailbox::Take(int timeout_ms) {
  EnterCriticalSection(&state_->lock);
  const DWORD start = GetTickCount();
  while (state_->items.empty()) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= static_cast<DWORD>(timeout_ms)) break;
      wait = static_cast<DWORD>(timeout_ms) - spent;
    }
    SleepConditionVariableCS(&state_->arrived, &state_->lock, wait);
  }
  std::function<void()> item;
  if (!state_->items.empty()) {
    item = std::move(state_->items.front());
    state_->items.pop_front();
  }
  LeaveCriticalSection(&state_->lock);
  return item;
}

struct Mutex::State {
  SRWLOCK lock = SRWLOCK_INIT;
};
Mutex::Mutex() : state_(new State) {}
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(&state_->lock); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&state_->lock); }

}  // namespace os
