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
  // The new thread gets a bare pointer to the state and may run before this call returns, so the
  // body is stored first.
  state_->handle = CreateThread(
      nullptr, 0,
      [](void* data) WINAPI -> DWORD {
        static_cast<State*>(data)->body();
        return 0;
      },
      state_.get(), 0, nullptr);
}

// The thread runs the body out of state_, which must therefore outlive it.
Thread::~Thread() { Join(); }

void Thread::Join() {
  // Null after an earlier Join, or when no thread could be created: there is nothing to wait for.
  if (state_->handle == nullptr) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_->handle = nullptr;
}

struct Mutex::State {
  CRITICAL_SECTION lock;
};
Mutex::Mutex() : state_(std::make_unique<State>()) { InitializeCriticalSection(&state_->lock); }
Mutex::~Mutex() { DeleteCriticalSection(&state_->lock); }
void Mutex::Lock() { EnterCriticalSection(&state_->lock); }
void Mutex::Unlock() { LeaveCriticalSection(&state_->lock); }

struct Condition::State {
  CONDITION_VARIABLE condition;
};
Condition::Condition() : state_(std::make_unique<State>()) {
  InitializeConditionVariable(&state_->condition);
}
Condition::~Condition() = default;
void Condition::Wait(Mutex& held) {
  SleepConditionVariableCS(&state_->condition, &held.state_->lock, INFINITE);
}
void Condition::WakeAll() { WakeAllConditionVariable(&state_->condition); }

unsigned ProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++n;
  }
  return n == 0 ? 1 : n;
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
  // A mailbox that was moved from has no state left.
  if (state_ != nullptr) DeleteCriticalSection(&state_->lock);
}

// Only the pointer moves; the critical section must stay at the address where it was initialized.
Mailbox::Mailbox(Mailbox&&) noexcept = default;
Mailbox& Mailbox::operator=(Mailbox&&) noexcept = default;

void Mailbox::Put(std::function<void()> item) {
  EnterCriticalSection(&state_->lock);
  state_->items.push_back(std::move(item));
  LeaveCriticalSection(&state_->lock);
  // One item serves one taker, so one is woken, after the lock is free for it to take.
  WakeConditionVariable(&state_->arrived);
}

// A negative timeout waits without end and 0 only looks; when time runs out the function returned
// is empty.
std::function<void()> Mailbox::Take(int timeout_ms) {
  EnterCriticalSection(&state_->lock);
  const DWORD start = GetTickCount();
  // Checked again after each wake, which may be spurious or come after another taker emptied the
  // queue.
  while (state_->items.empty()) {
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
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

}  // namespace os
