#include "installer/InstallerWindow.h"

#include <span>

#include "installer/GameFinder.h"
#include "installer/InstallRules.h"
#include "installer/PackageFiles.h"
#include "installer/SystemSteps.h"
#include "os/desktop.h"
#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "resources/Forms.h"
#include "settings/IniFiles.h"
#include "shell/BrowseFolder.h"
#if !defined(_WIN32)
#include "shell/PageLink.h"
#endif
#include "shell/Shortcut.h"
#include "texts/Texts.h"

namespace installer {

SharedState shared;

namespace {

struct Caption {
  const char* control;
  texts::Id text;
};

constexpr Caption kCaptions[] = {
    {"exit_button", texts::Id::kExitCaption},
    {"browse_button", texts::Id::kBrowseCaption},
    {"install_button", texts::Id::kInstallCaption},
    {"russian_option", texts::Id::kRussianOptionCaption},
    {"shortcut_option", texts::Id::kShortcutOptionCaption},
};

}  // namespace

std::string ReadFileVersion(const std::string& path) {
  const auto info = os::VersionInfo::Read(path);
  if (!info) return {};
  // The key is the translation's language and code page as eight upper-case
  // hex digits, written out here: formatted output would bring the C
  // library's printf engine (about 20 KB) into the Windows program.
  std::string key;
  if (const auto translation = info->Translation()) {
    const unsigned swapped = ((*translation & 0xFFFFu) << 16) | (*translation >> 16);
    for (int shift = 28; shift >= 0; shift -= 4) {
      key += "0123456789ABCDEF"[(swapped >> shift) & 0xFu];
    }
  }
  return info->Query("\\StringFileInfo\\" + key + "\\FileVersion").value_or("");
}

InstallerWindow::InstallerWindow(ui::Application& app)
    : window(app.CreateForm(resources::kInstallerWindow)),
      banner(window["banner"]),
      welcome_page(window["welcome_page"]),
      install_button(window["install_button"]),
      destination_edit(window["destination_edit"]),
      exit_button(window["exit_button"]),
      browse_button(window["browse_button"]),
      shortcut_option(window["shortcut_option"]),
      russian_option(window["russian_option"]),
      version_label(window["version_label"]),
      install_progress(window["install_progress"]),
      refusal_label(window["refusal_label"]),
      app_(app),
      loop_(app) {
  // Decoding needs the system's decoder, which may be missing: a failure is
  // reported like any other, and the window goes on without a picture.
  app.Dispatch([this] { return banner.LoadPictureData(resources::kDefaultBanner); });
  window.OnShow = [this] { return OnShow(); };
  exit_button.OnClick = [this] { return OnExitClicked(); };
  browse_button.OnClick = [this] { return OnBrowseClicked(); };
#if !defined(_WIN32)  // there the browser control follows the page's links itself
  welcome_page.OnLink = [this](const std::string& uri) { return OnPageLinkFollowed(uri); };
#endif
  install_button.OnClick = [this] { return OnInstallClicked(); };
  window.OnCloseRequest = [this] {
    OnCloseRequested();
    return os::Status();
  };
  app.OnEndRequest = [this](std::function<void()> end) { OnEndRequested(std::move(end)); };
}

os::Status InstallerWindow::OnCreate() {
  settings::Settings& s = shared.settings;
  version_label.SetText(os::Native("Pelgar v." + ReadFileVersion(os::ExecutablePath())));
  if (os::FileExists(kRussianContainer)) russian_option.SetEnabled(true);

  if (os::Status read = settings::ReadKeys(s, {settings::Key::kFlink}); !read) return read;
  if (!s.flink.empty()) {
    shortcut_option.SetEnabled(true);
    shortcut_option.SetChecked(true);
  }

  if (os::FileExists(kBannerFile)) return banner.LoadPicture(kBannerFile);
  return {};
}

os::Status InstallerWindow::OnShow() {
  settings::Settings& s = shared.settings;
  s.fname.clear();
  s.language = 0;
  // Guarded reads: when the file cannot be read, the defaults stand.
  (void)settings::ReadKeys(
      s, {settings::Key::kLanguage, settings::Key::kPageE, settings::Key::kPageR});

  const bool russian = settings::Russian(s);
  for (const Caption& c : kCaptions) window[c.control].SetText(texts::Say(russian, c.text));

  const std::string& page = russian ? s.pageR : s.pageE;
  const std::span<const char* const> pages =
      russian ? std::span(kRussianPages) : std::span(kEnglishPages);
  for (const char* known : pages) {
    if (page == known) {
      const std::string path = os::FolderOf(os::ExecutablePath()) + known;
      // A missing page is still handed over (what the view shows then is its
      // own affair); a FIFO or a device would hold up or flood the view.
      if (const int error = os::CheckFileToRead(path)) return os::OpenError(path, error);
      welcome_page.Navigate(path);
      break;
    }
  }
  return {};
}

#if !defined(_WIN32)
os::Status InstallerWindow::OnPageLinkFollowed(const std::string& uri) {
  // The package is the installer's folder, where its pages are.
  const shell::LinkDecision link = shell::DecidePageLink(uri, os::FolderOf(os::ExecutablePath()));
  const bool russian = settings::Russian(shared.settings);
  switch (link.kind) {
    case shell::LinkKind::kNothing:
      return {};
    case shell::LinkKind::kWeb:
    case shell::LinkKind::kPackageFile:
      return os::OpenUri(link.uri);
    case shell::LinkKind::kProgram:
    case shell::LinkKind::kOtherScheme:
      if (app_.MessageBox(&window, *shell::LinkMessage(link, russian), os::Utf8(app_.title()),
                          ui::Buttons::YesNo, ui::Icon::None) != ui::Answer::Yes) {
        return {};
      }
      return os::OpenUri(link.uri);
    case shell::LinkKind::kOutside:
    case shell::LinkKind::kMissing:
      return os::Error(*shell::LinkMessage(link, russian));
  }
  return {};
}
#endif

os::Status InstallerWindow::OnExitClicked() {
  if (!installing()) app_.Terminate(0);
  // The loop goes on under the question; the next step waits for the answer.
  sequence_->Hold();
  const ui::Answer answer =
      app_.MessageBox(&window, sequence_->StopQuestion(), os::Utf8(app_.title()),
                      ui::Buttons::YesNo, ui::Icon::None);
  if (answer == ui::Answer::Yes) {
    sequence_->Cancel();
    return {};
  }
  return sequence_->Resume();
}

void InstallerWindow::OnCloseRequested() {
  if (!installing()) return;  // no close box: only the program's own buttons end it
  OnEndRequested([this] { app_.Terminate(0); });
}

void InstallerWindow::OnEndRequested(std::function<void()> end) {
  if (!installing()) {
    end();
    return;
  }
  end_when_stopped_ = std::move(end);
  sequence_->Cancel();
}

void InstallerWindow::OnSequenceStopped() {
  install_progress.SetVisible(false);
  if (sequence_->state() != Sequence::State::Cancelled) return;  // a failure: its error box follows
  if (end_when_stopped_) {
    end_when_stopped_();
    return;
  }
  app_.MessageBox(&window, sequence_->StoppedNotice(), os::Utf8(app_.title()), ui::Buttons::Ok,
                  ui::Icon::Error);
  CaptionExitButton(texts::Id::kExitCaption);
}

void InstallerWindow::CaptionExitButton(texts::Id caption) {
  exit_button.SetText(texts::Say(settings::Russian(shared.settings), caption));
}

void InstallerWindow::CheckFolderEmpty(const std::string& path) {
  shared.destination_empty = !HoldsMoreThanRecords(path);
}

os::Status InstallerWindow::OnBrowseClicked() {
  settings::Settings& s = shared.settings;
  // Not guarded: an error ends the handler.
  if (os::Status read = settings::ReadKeys(s, {settings::Key::kFname, settings::Key::kItype});
      !read) {
    return read;
  }

  const InstallType type = InstallTypeOf(s.itype);
  // The picker opens at the game found (the most recently used of several),
  // with every game and prefix found at hand; the destination is still only
  // what the user confirms.
  const FoundGames found = FindGames(type);
  std::vector<std::string> shortcuts;
  for (const FoundGame& game : found.games) shortcuts.push_back(game.folder);
  shortcuts.insert(shortcuts.end(), found.prefixes.begin(), found.prefixes.end());
  const std::string initial = found.games.empty() ? "" : found.games.front().folder;
  const std::string destination =
      DestinationFor(type, shell::BrowseFolder(window, "", initial, s, shortcuts), s.fname);
  const bool qualifies = DestinationQualifies(type, destination, s.fname);
  if (type != InstallType::Unrecognised) install_button.SetEnabled(qualifies);
  destination_edit.SetText(os::Native(destination));
  // A game's folder that is refused says why, until a good one is taken;
  // a cancelled picker took none.  The language is the picker's.
  const std::optional<os::Text> refusal = qualifies || destination.empty()
                                              ? std::nullopt
                                              : RefusalOf(type, destination, settings::Russian(s));
  refusal_label.SetText(refusal.value_or(os::Utf8("")));
  refusal_label.SetVisible(refusal.has_value());

  CheckFolderEmpty(destination);
  if (!WarnsBeforeAFullFolder(type) || shared.destination_empty) return {};
  // The language is the one the folder picker has just read.
  const bool russian = settings::Russian(s);
  shared.last_warning_answer = app_.MessageBox(
      &window, texts::Say(russian, texts::Id::kFolderNotEmptyQuestion),
      texts::Say(russian, texts::Id::kWarningCaption), ui::Buttons::YesNo, ui::Icon::None);
  if (shared.last_warning_answer == ui::Answer::No) return OnBrowseClicked();
  return {};
}

os::Status InstallerWindow::OnInstallClicked() {
  settings::Settings& s = shared.settings;
  // Not guarded: an error ends the handler.
  if (os::Status read = settings::ReadKeys(s, {settings::Key::kFname, settings::Key::kFdesc,
                                               settings::Key::kFparam, settings::Key::kFrun});
      !read) {
    return read;
  }
  for (ui::Control* c : {&browse_button, &install_button, &russian_option, &shortcut_option})
    c->SetEnabled(false);

  Sequence::Options options;
  options.destination = destination_edit.text().bytes;
  options.russian_version = russian_option.checked();
  options.shortcut = shortcut_option.checked();
  Sequence::Reports reports;
  reports.started = [this] {
    settings::ReadLanguageGuarded(shared.settings);
    CaptionExitButton(texts::Id::kCancelCaption);
    install_progress.SetVisible(true);
  };
  reports.progress = [this](const os::Text& text, std::optional<double> fraction) {
    install_progress.SetProgress(text, fraction);
  };
  reports.installed = [this] {
    install_progress.SetVisible(false);
    settings::ReadLanguageGuarded(shared.settings);
    CaptionExitButton(texts::Id::kFinishCaption);
  };
  reports.notice = [this](const os::Text& text) {
    app_.MessageBox(&window, text, os::Utf8(app_.title()), ui::Buttons::Ok, ui::Icon::None);
  };
  reports.stopped = [this] { OnSequenceStopped(); };
  sequence_ = std::make_unique<Sequence>(loop_, s, std::move(options), std::move(reports));
  return sequence_->Start();
}

}  // namespace installer
