#include "installer/Unit1.h"

#include <cstdio>
#include <span>

#include "os/desktop.h"
#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "resources/Forms.h"
#include "settings/IniFiles.h"
#include "shell/BrowseFolder.h"
#include "shell/Shortcut.h"

namespace installer {

UnitState shared;

namespace {

constexpr const char* kRussianContainer = "russian_container.exe";
constexpr const char* kBannerFile = "Pelgar.jpg";
constexpr const char* kRegistryFile = "Pelgar.reg";
constexpr const char* kContainers[] = {"main_container.exe", "data_container.exe"};

struct Caption {
  const char* control;
  const char* english;
  const char* russian;
};

constexpr Caption kCaptions[] = {
    {"Button1", "Exit", "Выход"},
    {"Button3", "Browse", "Обзор..."},
    {"Button4", "Install", "Установить"},
    {"CheckBox1", "Russian version", "Рус. версия"},
    {"CheckBox2", "Create shortcut", "Создать ярлык"},
};

// The welcome pages a language may name; any other value shows none.
constexpr const char* kEnglishPages[] = {"PelgarE.htm", "AlternateE.htm"};
constexpr const char* kRussianPages[] = {"PelgarR.htm", "AlternateR.htm"};

}  // namespace

os::Command ContainerCommand(const std::string& program, const std::string& destination) {
  return {program, {"e", "-o" + destination, "-y"}, program + " e -o\"" + destination + "\" -y"};
}

os::Command RegistryCommand() {
  return {"reg", {"import", kRegistryFile}, std::string("reg import ") + kRegistryFile};
}

std::string ReadFileVersion(const std::string& path) {
  const auto info = os::VersionInfo::Read(path);
  if (!info) return {};
  std::string key;
  if (const auto translation = info->Translation()) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%04X%04X", *translation & 0xFFFFu, *translation >> 16);
    key = buffer;
  }
  return info->Query("\\StringFileInfo\\" + key + "\\FileVersion").value_or("");
}

TInstallerForm::TInstallerForm(ui::Application& app)
    : window(app.CreateForm(resources::kInstallerForm)),
      Image1(window["Image1"]),
      WebBrowser1(window["WebBrowser1"]),
      Button4(window["Button4"]),
      Edit1(window["Edit1"]),
      Button1(window["Button1"]),
      Button3(window["Button3"]),
      CheckBox2(window["CheckBox2"]),
      CheckBox1(window["CheckBox1"]),
      Label2(window["Label2"]),
      app_(app) {
  Image1.LoadPictureData(resources::kDefaultBanner);
  window.OnShow = [this] { FormShow(); };
  Button1.OnClick = [this] { Button1Click(); };
  Button3.OnClick = [this] { Button3Click(); };
  Button4.OnClick = [this] { Button4Click(); };
}

void TInstallerForm::FormCreate() {
  settings::Settings& s = shared.settings;
  Label2.SetText(os::Native("Pelgar v." + ReadFileVersion(os::ExecutablePath())));
  if (os::FileExists(kRussianContainer)) CheckBox1.SetEnabled(true);

  settings::LocateSettingsFile(s);
  s.flink = settings::ProfileFile(s.SettingsFile).ReadString("link", "flink", s.flink);
  if (!s.flink.empty()) {
    CheckBox2.SetEnabled(true);
    CheckBox2.SetChecked(true);
  }

  if (os::FileExists(kBannerFile)) Image1.LoadPicture(kBannerFile);
}

void TInstallerForm::FormShow() {
  settings::Settings& s = shared.settings;
  s.fname.clear();
  s.language = 0;
  try {
    settings::LocateSettingsFile(s);
    const settings::IniSnapshot ini(s.SettingsFile);
    s.language = static_cast<std::uint8_t>(ini.ReadInteger("main", "language", 0));
    s.pageE = ini.ReadString("main", "pageE", s.pageE);
    s.pageR = ini.ReadString("main", "pageR", s.pageR);
  } catch (...) {  // a guarded read: the defaults stand
  }

  const bool russian = settings::Russian(s);
  for (const Caption& c : kCaptions)
    window[c.control].SetText(os::Utf8(russian ? c.russian : c.english));

  const std::string& page = russian ? s.pageR : s.pageE;
  const std::span<const char* const> pages =
      russian ? std::span(kRussianPages) : std::span(kEnglishPages);
  for (const char* known : pages) {
    if (page == known) {
      WebBrowser1.Navigate(os::FolderOf(os::ExecutablePath()) + known);
      break;
    }
  }
}

void TInstallerForm::Button1Click() { app_.Terminate(0); }

void TInstallerForm::CheckFolderEmpty(const std::string& path) {
  shared.DestinationEmpty = !os::FolderHasEntries(path);
}

void TInstallerForm::Button3Click() {
  settings::Settings& s = shared.settings;
  settings::LocateSettingsFile(s);
  {
    const settings::IniSnapshot ini(s.SettingsFile);  // not guarded: an error ends the handler
    s.fname = ini.ReadString("main", "fname", s.fname);
    s.itype = ini.ReadString("main", "itype", s.itype);
  }

  std::string destination = shell::BrowseFolder(window, "", "", s);
  if (s.itype == "simple") {
    destination = os::JoinPath(destination, s.fname);
    // A cancelled dialog leaves only the separator and the product name.
    Button4.SetEnabled(destination != os::JoinPath("", s.fname));
  } else if (s.itype == "gothic") {
    Button4.SetEnabled(os::FileExistsBelow(destination, {"System", "GothicMod.exe"}) ||
                       os::FileExistsBelow(destination, {"System", "Gothic.exe"}));
  } else if (s.itype == "g2notr") {
    Button4.SetEnabled(os::FileExistsBelow(destination, {"System", "Gothic2.exe"}));
  } else if (s.itype == "goth3c") {
    Button4.SetEnabled(os::FileExistsBelow(destination, {"Gothic3.exe"}));
  }
  Edit1.SetText(os::Native(destination));

  CheckFolderEmpty(destination);
  if (s.itype != "simple" || shared.DestinationEmpty) return;
  // The language is the one the folder picker has just read.
  const bool russian = settings::Russian(s);
  shared.LastAnswer = app_.MessageBox(
      &window,
      os::Utf8(russian ? "Выбранная Вами директория содержит файлы. Вы хотите продолжить?"
                       : "Directory you have selected is not empty. Do you want to continue?"),
      os::Utf8(russian ? "Внимание" : "Warning"), ui::Buttons::YesNo, ui::Icon::None);
  if (shared.LastAnswer == ui::Answer::No) Button3Click();
}

void TInstallerForm::RunExtractor(const os::Command& command) {
  const os::ProcessResult r = os::RunAndWait(command);
  // A package may ship fewer containers: what cannot be started is skipped.
  if (!r.started || r.exit_code == 0) return;
  const char* format = settings::Russian(shared.settings)
                           ? "Ошибка установки: %s завершился с кодом %d"
                           : "Installation failed: %s ended with exit code %d";
  const int size = std::snprintf(nullptr, 0, format, command.program.c_str(), r.exit_code);
  std::string message(static_cast<size_t>(size), '\0');
  std::snprintf(message.data(), message.size() + 1, format, command.program.c_str(), r.exit_code);
  throw os::Error(os::Utf8(std::move(message)));
}

void TInstallerForm::Button4Click() {
  settings::Settings& s = shared.settings;
  settings::LocateSettingsFile(s);
  {
    const settings::IniSnapshot ini(s.SettingsFile);  // not guarded
    s.fname = ini.ReadString("main", "fname", s.fname);
    s.fdesc = ini.ReadString("link", "fdesc", s.fdesc);
    s.fparam = ini.ReadString("link", "fparam", s.fparam);
    s.frun = ini.ReadString("run", "frun", s.frun);
  }
  for (ui::Control* c : {&Button3, &Button4, &CheckBox1, &CheckBox2}) c->SetEnabled(false);

  const std::string destination = Edit1.text().bytes;
  if (!os::DirectoryExists(destination)) os::CreateFolder(destination);

  settings::ReadLanguageGuarded(s);
  Button1.SetText(os::Utf8(settings::Russian(s) ? "Отмена" : "Cancel"));

  for (const char* container : kContainers) RunExtractor(ContainerCommand(container, destination));
  if (CheckBox1.checked()) RunExtractor(ContainerCommand(kRussianContainer, destination));
  if (os::FileExists(kRegistryFile)) RunExtractor(RegistryCommand());

  if (CheckBox2.checked()) {
    // No desktop folder, no shortcut: never a stray file somewhere else.
    if (const auto desktop = os::DesktopFolder()) {
      shell::CreateShortcut(os::JoinPath(destination, s.flink),
                            os::JoinPath(*desktop, s.fname + ".lnk"), s.fdesc, s.fparam);
    }
  }

  settings::ReadLanguageGuarded(s);
  Button1.SetText(os::Utf8(settings::Russian(s) ? "Закрыть" : "Finish"));
  if (!s.frun.empty()) os::OpenWithDefaultApplication(os::JoinPath(destination, s.frun));
}

}  // namespace installer
