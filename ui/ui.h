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
// one place where the os::Error a handler returns becomes the error box.
//
// Threads: everything here runs on the loop's thread, except
// Application::Post, which work on other threads uses to hand results back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"
#include "os/picture.h"
#include "os/text.h"

namespace ui {

// What the core does for an event: nothing or the error that stopped it.
using Handler = std::function<os::Status()>;

// Progress: a strip with a line of text over a progress bar, on an opaque
// face of its own (it may lie over another control).
enum class Kind { Button, CheckBox, Edit, ComboBox, Label, Panel, Picture, HtmlView, Progress };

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
  bool visible = true;
  std::string_view text;                // initial text, UTF-8
  std::vector<std::string_view> items;  // drop-down list entries, UTF-8
  int item_index = -1;
  bool align_right = false;  // labels
  bool auto_size = false;    // labels sized to their text
  bool strip = false;        // labels: an opaque face over another control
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
  // Folders offered beside the system's own places (GTK's side panel; the
  // Windows dialog has none).
  std::vector<std::string> shortcuts;
  bool show_hidden = false;  // the initial path goes through a hidden folder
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
  bool visible() const { return visible_; }
  void SetVisible(bool visible);
  int item_index() const { return item_index_; }
  // Progress strips: the text and the share done (0 to 1), or none while
  // the total is unknown; then each call moves the bar on, to show that
  // work goes on.
  const std::optional<double>& progress() const { return progress_; }
  void SetProgress(os::Text text, std::optional<double> fraction);

  // Pictures: fail when the data cannot be decoded; the picture shown stays
  // as it was.
  os::Status LoadPicture(const std::string& path);
  os::Status LoadPictureData(std::string_view bytes);
  // HTML view: asks the view to load the page file at `path`.
  void Navigate(const std::string& path);

  Handler OnClick;
  // HTML view: the user followed a link to `uri`, made absolute (a place in
  // the page itself the view scrolls to); the one handler for both kinds
  // of page the backend may show.
  std::function<os::Status(const std::string& uri)> OnLink;

  // What the user did, reported by the backend.  Click dispatches OnClick.
  void Click();
  // Dispatches OnLink.
  void FollowLink(const std::string& uri);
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
  bool visible_;
  int item_index_;
  std::optional<double> progress_;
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

  Handler OnShow;
  // The desktop asks the window to close (there is no close box; a window
  // manager's shortcut or a tool may still ask).  Unset: nothing happens.
  Handler OnCloseRequest;
  // Reported by the backend; dispatches OnCloseRequest.
  void RequestClose();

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

  // Runs one handler.  The error it returns is shown in the error box; the
  // program goes on.
  void Dispatch(const Handler& handler);
  void ShowError(const os::Error& error);

  Answer MessageBox(Window* owner, const os::Text& text, const os::Text& caption, Buttons buttons,
                    Icon icon);
  // The folder picker, modal to `owner`: the chosen folder's path (native),
  // "" when cancelled or when it cannot be shown.
  std::string SelectFolder(Window* owner, const FolderRequest& request);
  // Ends the process at once with `code`.
  [[noreturn]] void Terminate(int code);

  // Runs `handler` (dispatched) on the loop's thread soon.  The one call
  // that any thread may make.
  void Post(Handler handler);
  // Runs `tick` every `ms` milliseconds until StopTimer.
  int StartTimer(int ms, std::function<void()> tick);
  void StopTimer(int id);

  // The system asks the program to end (the session ends; on Linux SIGTERM,
  // SIGINT or SIGHUP).  The handler is given what ends the process as the
  // system asked, to call at once or once it has put its work away.  Unset:
  // the process ends at once.
  std::function<void(std::function<void()> end)> OnEndRequest;
  // Reported by the backend.
  void RequestEnd(std::function<void()> end);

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
  // May be called from any thread.
  virtual void Post(std::function<void()> callback) = 0;
  virtual int StartTimer(int ms, std::function<void()> callback) = 0;
  virtual void StopTimer(int id) = 0;
};

}  // namespace ui
