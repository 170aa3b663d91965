// Headless window backend.
//
// Implements:
//   [x] application title
//   [x] windows and controls (state lives in the core; nothing to mirror)
//   [x] pictures (decoded for real, size kept)
//   [x] HTML view (page paths recorded)
//   [x] message boxes and the error box (recorded, answered from the script)
//   [x] folder picker (answered from the script)
//   [x] message loop (shows the main window and returns)
//   [x] process end (throws ProcessEnded)
#include <stdexcept>

#include "ui/headless/backend.h"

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
  if (answers.empty()) throw std::logic_error("unexpected question: " + boxes.back().text);
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::string HeadlessBackend::SelectFolder(Window* owner, const FolderRequest& request) {
  folder_requests.push_back(
      {request.prompt ? std::optional(os::ToUtf8(*request.prompt)) : std::nullopt, request.root,
       request.initial_path, owner});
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

std::vector<std::string> HeadlessBackend::Errors() const {
  std::vector<std::string> out;
  for (const Box& b : boxes) {
    if (b.icon == Icon::Error) out.push_back(b.text);
  }
  return out;
}

}  // namespace ui
