#include "installer/UninstallDialog.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "installer/Unattended.h"
#include "installer/Uninstall.h"
#include "os/temporary_copy.h"
#include "os/text.h"
#include "os/thread.h"
#include "resources/Forms.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// The undoing, shared by the loop's handlers and the worker thread.
struct Undoing {
  UninstallPlan plan;
  bool russian = false;
  UninstallResult result;
  std::unique_ptr<os::Thread> thread;
  // The lines done so far and their count, from the worker; the loop shows
  // them at its own pace.
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> count{0};
  int timer = -1;
  // The system asked the program to end while the files were moving: it
  // ends once they are (an undoing cut short would have to be run again).
  std::function<void()> end;
};

void ShowProgress(ui::Control& strip, const Undoing& undoing) {
  const os::Text text = texts::Say(undoing.russian, texts::Id::kUninstalling,
                                   {os::Native(undoing.plan.record.product)});
  const std::size_t count = undoing.count.load();
  // While the files are still compared with the record, a moving bar.
  strip.SetProgress(text, count == 0 ? std::nullopt
                                     : std::optional<double>(static_cast<double>(undoing.done) /
                                                             static_cast<double>(count)));
}

void Finish(ui::Application& app, ui::Window& window, Undoing& undoing) {
  undoing.thread->Join();
  app.StopTimer(undoing.timer);
  ShowProgress(window["uninstall_progress"], undoing);
  if (undoing.end) {
    undoing.end();
    return;
  }
  window.Hide();
  const UninstallResult& result = undoing.result;
  // What was done first, then each file kept or not put back, one a line.
  std::string text =
      result.failed ? "" : os::ToUtf8(UninstalledText(undoing.plan, result, undoing.russian));
  for (const os::Text& told : result.told) {
    if (!text.empty()) text += "\n";
    text += os::ToUtf8(told);
  }
  app.MessageBox(nullptr, os::Utf8(text), os::Utf8(app.title()), ui::Buttons::Ok,
                 result.failed ? ui::Icon::Error : ui::Icon::None);
  const int code = result.failed ? kStepFailed : kInstalled;
  // The kept copy whose work this one took over ends first, with the code;
  // then what it held goes (os/temporary_copy.h).
  os::ReleaseStarter(code);
  app.Terminate(code);
}

}  // namespace

std::optional<int> UninstallInWindows(ui::Application& app, const UninstallOptions& options) {
  const bool russian = options.language == 1;
  app.SetTitle("Pelgar Installer");
  const os::Text title = os::Utf8(app.title());
  os::Result<UninstallPlan> plan = PlanUninstall(options.destination, options.product, russian);
  if (!plan) {
    app.MessageBox(nullptr, plan.error().message(), title, ui::Buttons::Ok, ui::Icon::Error);
    return kCannotInstallAsAsked;
  }
  if (app.MessageBox(nullptr, UninstallQuestion(*plan, russian), title, ui::Buttons::YesNo,
                     ui::Icon::None) != ui::Answer::Yes) {
    return kInterrupted;
  }
  // Not make_shared: without type descriptions (the Windows program) it
  // asks the library's, which brings the exception runtime back.
  auto undoing = std::shared_ptr<Undoing>(new Undoing());
  undoing->plan = std::move(plan).value();
  undoing->russian = russian;
  ui::Window& window = app.CreateForm(resources::kUninstallWindow);
  ui::Control& strip = window["uninstall_progress"];
  ShowProgress(strip, *undoing);
  window.OnShow = [&app, &window, &strip, undoing]() -> os::Status {
    if (undoing->thread) return {};
    undoing->timer = app.StartTimer(100, [&strip, undoing] { ShowProgress(strip, *undoing); });
    undoing->thread = std::make_unique<os::Thread>([&app, &window, undoing] {
      undoing->result =
          Uninstall(undoing->plan, undoing->russian, [&](std::size_t done, std::size_t count) {
            undoing->done = done;
            undoing->count = count;
          });
      app.Post([&app, &window, undoing]() -> os::Status {
        Finish(app, window, *undoing);
        return {};
      });
    });
    return {};
  };
  app.OnEndRequest = [undoing](std::function<void()> end) {
    if (!undoing->thread) return end();
    undoing->end = std::move(end);
  };
  return std::nullopt;
}

}  // namespace installer
