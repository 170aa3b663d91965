// The installer window: presentation, destination selection and the
// installation sequence.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "installer/Sequence.h"
#include "settings/Settings.h"
#include "texts/Texts.h"
#include "ui/ui.h"

namespace installer {

// Program-level state shared by the window's handlers.
struct SharedState {
  settings::Settings settings;                       // the in-memory copies of the settings file
  bool destination_empty = true;                     // the last emptiness test
  ui::Answer last_warning_answer = ui::Answer::Yes;  // of the warning box
};
extern SharedState shared;

// The "FileVersion" text of the executable's version record, or "".
std::string ReadFileVersion(const std::string& path);

class InstallerWindow {
 public:
  explicit InstallerWindow(ui::Application& app);

  ui::Window& window;
  ui::Control& banner;
  ui::Control& welcome_page;
  ui::Control& install_button;
  ui::Control& destination_edit;
  ui::Control& exit_button;  // Exit, then Cancel, then Finish
  ui::Control& browse_button;
  ui::Control& shortcut_option;
  ui::Control& russian_option;
  ui::Control& version_label;
  ui::Control& install_progress;  // shown while the steps run
  ui::Control& refusal_label;     // why the folder Browse took is refused

  os::Status OnCreate();
  os::Status OnShow();
  os::Status OnExitClicked();  // during a step: asks whether to stop it
  os::Status OnBrowseClicked();
#if !defined(_WIN32)
  // A link on the welcome page: opened, asked about or refused
  // (shell/PageLink.h), questions and refusals in the user's language.  On
  // Windows the system's browser control follows links itself.
  os::Status OnPageLinkFollowed(const std::string& uri);
#endif
  os::Status OnInstallClicked();
  // Closed by the desktop, or the program asked to end, during a step: the
  // installation is stopped without asking, then the program ends.
  void OnCloseRequested();
  void OnEndRequested(std::function<void()> end);

  // Whether the installation sequence is running.
  bool installing() const { return sequence_ != nullptr && sequence_->running(); }
  const Sequence* sequence() const { return sequence_.get(); }

  // Sets destination_empty: whether the folder at `path` holds no entry.
  static void CheckFolderEmpty(const std::string& path);

 private:
  // The sequence's loop is the window's.
  class WindowLoop final : public Sequence::Loop {
   public:
    explicit WindowLoop(ui::Application& app) : app_(app) {}
    void Post(std::function<os::Status()> callback) override { app_.Post(std::move(callback)); }
    int StartTimer(int ms, std::function<void()> callback) override {
      return app_.StartTimer(ms, std::move(callback));
    }
    void StopTimer(int id) override { app_.StopTimer(id); }

   private:
    ui::Application& app_;
  };

  void OnSequenceStopped();
  // The one place the exit button's caption changes once the window is
  // shown: Cancel while the steps run, Finish once installed, Exit again
  // after a stop; in the language last read.
  void CaptionExitButton(texts::Id caption);

  ui::Application& app_;
  WindowLoop loop_;
  std::unique_ptr<Sequence> sequence_;
  std::function<void()> end_when_stopped_;  // the program is to end once the sequence stops
};

}  // namespace installer
