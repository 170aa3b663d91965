// The headless backend: windows as plain state, modal dialogs answered from
// a script.  Tests drive every handler through it without a display.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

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

  // The error boxes shown so far, texts only.
  std::vector<std::string> Errors() const;
};

}  // namespace ui
