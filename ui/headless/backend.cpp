// Headless window backend.
//
// Implements:
//   [x] application title
//   [x] windows and controls (state lives in the core; nothing to mirror)
//   [x] pictures (decoded for real, size kept)
//   [x] HTML view (page paths recorded)
//   [x] message boxes and the error box (recorded, answered from the script)
//   [x] folder picker (answered from the script)
//   [x] message loop (shows the main window and returns; RunUntil runs it
//       for a test)
//   [x] process end (throws ProcessEnded)
//   [x] callbacks posted from any thread, timers (run by RunUntil)
//   [x] progress strips, visibility (state lives in the core)
//   [x] close and end requests (a test calls Window::RequestClose and
//       Application::RequestEnd)
#include <stdexcept>

#include "ui/headless/backend.h"

#include "os/error.h"

namespace ui {

void HeadlessBackend::CreateWindow(Window& window) {
  window.peer = &window;
  for (const auto& c : window.controls()) c->peer = c.get();
}

void HeadlessBackend::ShowPicture(Control& /*control*/, const os::Picture& p) {
  picture = Shown{p.width, p.height};
}

void HeadlessBackend::Navigate(Control& /*control*/, const std::string& path) {
  pages.push_back(path);
}

Answer HeadlessBackend::MessageBox(Window* owner, const os::Text& text, const os::Text& caption,
                                   Buttons buttons, Icon icon) {
  boxes.push_back({os::ToUtf8(text), os::ToUtf8(caption), buttons, icon, owner});
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (OnQuestion) OnQuestion(boxes.back().text);
  if (answers.empty()) throw std::logic_error("unexpected question: " + boxes.back().text);
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::string HeadlessBackend::SelectFolder(Window* owner, const FolderRequest& request) {
  folder_requests.push_back(
      {request.prompt ? std::optional(os::ToUtf8(*request.prompt)) : std::nullopt, request.root,
       request.initial_path, owner, request.shortcuts, request.show_hidden});
  if (folders.empty()) throw std::logic_error("unexpected folder picker");
  std::string chosen = folders.front();
  folders.pop_front();
  return chosen;
}

void HeadlessBackend::Run(Window& main_window) {
  ran = true;
  main_window.Show();
}

void HeadlessBackend::Terminate(int code) { throw ProcessEnded{code}; }

int HeadlessBackend::StartTimer(int ms, std::function<void()> callback) {
  const std::chrono::milliseconds period(ms);
  timers_[next_timer_] = {period, Clock::now() + period, std::move(callback)};
  return next_timer_++;
}

bool HeadlessBackend::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    Clock::time_point wake = end;
    for (auto& [id, timer] : timers_) {
      if (timer.due <= now) {
        timer.due = now + timer.period;
        const std::function<void()> callback = timer.callback;  // it may stop its timer
        callback();
        wake = now;
        break;
      }
      wake = std::min(wake, timer.due);
    }
    if (wake <= now) continue;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    if (const std::function<void()> callback = posted_.Take(static_cast<int>(wait.count()) + 1)) {
      callback();
    }
  }
  return true;
}

std::vector<std::string> HeadlessBackend::Errors() const {
  std::vector<std::string> out;
  for (const Box& b : boxes) {
    if (b.icon == Icon::Error) out.push_back(b.text);
  }
  return out;
}

}  // namespace ui
