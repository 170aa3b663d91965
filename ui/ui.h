// The window layer: the one header through which the installer's windows
// meet a toolkit.
//
// The portable core describes windows as data (WindowDef), keeps every
// control's state itself and talks to a Backend only through the narrow
// interface at the bottom of this file.  A backend mirrors that state onto
// real widgets and reports what the user does (Control::Click and friends).
// No toolkit type appears here.
//
// Errors: every event reaches the core through Application::Dispatch, the
// one place where an os::Error raised by a handler becomes the error box.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/picture.h"
#include "os/text.h"

namespace ui {

enum class Kind { Button, CheckBox, Edit, ComboBox, Label, Panel, Picture, HtmlView };

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ControlDef {
  std::string_view name;
  Kind kind = Kind::Label;
  Rect rect;
  int tab_order = -1;  // -1: not in the tab cycle
  bool enabled = true;
  std::string_view text;                // initial text, UTF-8
  std::vector<std::string_view> items;  // drop-down list entries, UTF-8
  int item_index = -1;
  bool align_right = false;  // labels
  bool auto_size = false;    // labels sized to their text
  bool read_only = false;    // edits
};

struct WindowDef {
  std::string_view name;
  std::string_view caption;  // UTF-8
  int client_width = 0;
  int client_height = 0;
  bool top_most = false;
  std::vector<ControlDef> controls;
};

enum class Buttons { Ok, YesNo };
enum class Icon { None, Error };
enum class Answer { Ok, Yes, No };

// What the folder picker is asked to show.
struct FolderRequest {
  std::optional<os::Text> prompt;  // none: the dialog shows no prompt
  std::string root;                // "" : the top of the file system
  std::string initial_path;        // "" : nothing preselected
};

class Application;
class Window;

class Control {
 public:
  Control(Window& owner, const ControlDef& def);

  const ControlDef& def() const { return def_; }
  Window& window() const { return owner_; }

  const os::Text& text() const { return text_; }
  void SetText(os::Text text);
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool checked() const { return checked_; }
  void SetChecked(bool checked);
  int item_index() const { return item_index_; }

  // Pictures: throw os::Error when the data cannot be decoded; the picture
  // shown stays as it was.
  void LoadPicture(const std::string& path);
  void LoadPictureData(std::string_view bytes);
  // HTML view: asks the view to load the page file at `path`.
  void Navigate(const std::string& path);

  std::function<void()> OnClick;

  // What the user did, reported by the backend.  Click dispatches OnClick.
  void Click();
  void UserSetChecked(bool checked) { checked_ = checked; }
  void UserSetItemIndex(int index) { item_index_ = index; }

  void* peer = nullptr;  // the backend's widget

 private:
  void Changed();

  Window& owner_;
  const ControlDef& def_;
  os::Text text_;
  bool enabled_;
  bool checked_ = false;
  int item_index_;
};

class Window {
 public:
  Window(Application& app, const WindowDef& def);

  const WindowDef& def() const { return def_; }
  Application& app() const { return app_; }
  Control& operator[](std::string_view name) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

  bool visible() const { return visible_; }
  // Showing runs OnShow (dispatched) after the window is on screen.
  void Show();
  void Hide();

  std::function<void()> OnShow;

  void* peer = nullptr;  // the backend's window

 private:
  Application& app_;
  const WindowDef& def_;
  std::vector<std::unique_ptr<Control>> controls_;
  bool visible_ = false;
};

class Backend;

class Application {
 public:
  explicit Application(Backend& backend);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Backend& backend() const { return backend_; }
  void SetTitle(std::string title);  // UTF-8
  const std::string& title() const { return title_; }

  // Creates a window, hidden.  The first one created is the main window.
  Window& CreateForm(const WindowDef& def);
  Window* main_window() const { return windows_.empty() ? nullptr : windows_.front().get(); }

  // Shows the main window and runs the message loop until the process ends.
  void Run();

  // Runs one handler.  An error it raises is shown in the error box and ends
  // the handler; the program goes on.
  void Dispatch(const std::function<void()>& handler);
  void ShowException(const os::Text& message);

  Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption, Buttons buttons,
                    Icon icon);
  // The folder picker, modal to `owner`: the chosen folder's path (native),
  // "" when cancelled or when it cannot be shown.
  std::string SelectFolder(Window* owner, const FolderRequest& request);
  // Ends the process at once with `code`.
  [[noreturn]] void Terminate(int code);

 private:
  Backend& backend_;
  std::string title_;
  std::vector<std::unique_ptr<Window>> windows_;
};

// The error box's text: the message with a full stop appended when its last
// character sorts after ".".
os::Text ErrorBoxText(os::Text message);

// What a toolkit provides.  Calls come from the core only; every method runs
// on the thread of the message loop.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void CreateWindow(Window& window) = 0;  // with its controls, hidden
  virtual void ShowWindow(Window& window, bool visible) = 0;
  virtual void Update(Control& control) = 0;  // text, enabled, checked changed
  virtual void ShowPicture(Control& control, const os::Picture& picture) = 0;
  virtual void Navigate(Control& control, const std::string& path) = 0;
  virtual Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption,
                            Buttons buttons, Icon icon) = 0;
  virtual std::string SelectFolder(Window* owner, const FolderRequest& request) = 0;
  virtual void Run(Window& main_window) = 0;
  [[noreturn]] virtual void Terminate(int code) = 0;
};

}  // namespace ui
