#include "installer/Step.h"

#include "installer/PackageFiles.h"
#include "os/files.h"
#include "os/module.h"
#include "texts/Texts.h"

namespace installer {

std::optional<std::string> NotAProgram(const std::string& path, bool russian) {
  return NotAProgram(os::TypeOf(path), russian);
}

std::optional<std::string> NotAProgram(os::FileType type, bool russian) {
  switch (type) {
    case os::FileType::kNone:
    case os::FileType::kRegular:
      return std::nullopt;
    case os::FileType::kFolder:
      return texts::Words(russian, texts::Id::kIsFolder);
    case os::FileType::kFifo:
      return texts::Words(russian, texts::Id::kIsFifo);
    case os::FileType::kDevice:
      return texts::Words(russian, texts::Id::kIsDevice);
    case os::FileType::kSocket:
      return texts::Words(russian, texts::Id::kIsSocket);
  }
  return std::nullopt;
}

os::Command ContainerCommand(const std::string& program, const std::string& destination) {
  return {program, {"e", "-o" + destination, "-y"}, program + " e -o\"" + destination + "\" -y"};
}

os::Command RegistryCommand() {
  // As RegistryToolCommand would give it, spelled out: the Windows program,
  // which runs nothing else of the tool yet, carries no quoting code.
  return {"reg", {"import", kRegistryFile}, std::string("reg import ") + kRegistryFile};
}

os::Command RegistryToolCommand(std::vector<std::string> arguments) {
  std::string line = "reg";
  for (const std::string& argument : arguments) {
    line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are doubled only before a quote, as Windows programs
    // split their command line.
    line += '"';
    size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return {"reg", std::move(arguments), std::move(line)};
}

ProgramPlace WhereLookedFirst(const std::string& program) {
#ifdef _WIN32
  const std::string name =
      os::SingleName(program).find('.') == std::string::npos ? program + ".exe" : program;
#else
  const std::string& name = program;
#endif
  for (std::string path : {os::FolderOf(os::ExecutablePath()) + name, name}) {
    const os::FileType type = os::TypeOf(path);
    if (type != os::FileType::kNone) return {std::move(path), type};
  }
  return {};
}

os::Result<bool, CannotStart> ProgramStep::Begin() {
  if (!only_if_.empty() && !os::FileExists(only_if_)) return false;
  // Never opened: a FIFO would hold us.
  if (std::optional<std::string> why =
          NotAProgram(WhereLookedFirst(command_.program).type, russian_))
    return CannotStart{command_.program, *std::move(why)};
  std::string why_not;
  child_ = os::Child::Start(command_, &why_not);
  if (child_ == nullptr && !why_not.empty()) return CannotStart{command_.program, why_not};
  return child_ != nullptr;
}

bool ProgramStep::WillRun() {
  return (only_if_.empty() || os::FileExists(only_if_)) &&
         !os::FindProgram(command_.program).empty();
}

StepOutcome ProgramStep::Run() { return {.exit_code = child_->Wait().exit_code, .error = {}}; }

os::Text CannotStartText(bool russian, const std::string& program, const std::string& reason) {
  return texts::Say(russian, texts::Id::kCannotStart, {os::Native(program), os::Native(reason)});
}

}  // namespace installer
