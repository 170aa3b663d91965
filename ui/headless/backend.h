// The headless backend: windows as plain state, modal dialogs answered from
// a script.  Tests drive every handler through it without a display.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "os/thread.h"
#include "ui/ui.h"

namespace ui {

// Thrown by Terminate so that a test sees the process end where it would.
struct ProcessEnded {
  int code;
};

class HeadlessBackend : public Backend {
 public:
  struct Box {
    std::string text;     // UTF-8
    std::string caption;  // UTF-8
    Buttons buttons;
    Icon icon;
    const Window* owner;
  };
  struct Picked {
    std::optional<std::string> prompt;  // UTF-8
    std::string root;
    std::string initial_path;
    const Window* owner;
    std::vector<std::string> shortcuts;
    bool show_hidden;
  };
  struct Shown {
    int width;
    int height;
  };

  // The script: answers taken in order.  A Yes/No box with no answer left
  // fails the test; an Ok box needs none.
  std::deque<Answer> answers;
  std::deque<std::string> folders;  // "" answers Cancel
  // What happened.
  std::string title;
  std::vector<Box> boxes;
  std::vector<Picked> folder_requests;
  std::vector<std::string> pages;  // paths handed to HTML views
  std::optional<Shown> picture;    // the last picture shown
  bool ran = false;

  void SetTitle(const std::string& t) override { title = t; }
  void CreateWindow(Window& window) override;
  void ShowWindow(Window& /*window*/, bool /*visible*/) override {}
  void Update(Control& /*control*/) override {}
  void ShowPicture(Control& control, const os::Picture& p) override;
  void Navigate(Control& control, const std::string& path) override;
  Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption, Buttons buttons,
                    Icon icon) override;
  std::string SelectFolder(Window* owner, const FolderRequest& request) override;
  void Run(Window& main_window) override;
  [[noreturn]] void Terminate(int code) override;
  void Post(std::function<void()> callback) override { posted_.Put(std::move(callback)); }
  int StartTimer(int ms, std::function<void()> callback) override;
  void StopTimer(int id) override { timers_.erase(id); }

  // The loop, for as long as a test wants it: runs posted callbacks and due
  // timers, waiting for them, until `done` holds.  False when `timeout_ms`
  // passed first.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 20000);
  // Called just before a Yes/No box is answered, with its text: lets a test
  // act while the box is open, as the loop goes on under it.
  std::function<void(const std::string& text)> OnQuestion;

  // The error boxes shown so far, texts only.
  std::vector<std::string> Errors() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
    std::function<void()> callback;
  };
  os::Mailbox posted_;
  std::map<int, Timer> timers_;
  int next_timer_ = 1;
};

}  // namespace ui
