// Every text the installer shows or prints, in one table by identifier,
// English and Russian side by side (texts/Texts.cpp).  A text's variable
// parts are numbered placeholders, {1} to {9}, which each language places
// where its word order wants them; logic asks for a whole sentence by its
// identifier and never puts one together from pieces.
//
// The formatter is a few lines of its own: formatted output from the C or
// C++ library would bring its printf engine (about 25 KB) into the Windows
// program, which must stay within its size budget.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "os/text.h"

namespace texts {

enum class Id : unsigned char {
  // Start-up: the package to install (Linux).
  kNoSettingsBeside,
  kPackageNotThere,
  kNotAPackage,
  kSeveralSettingsFiles,
  kNoSettingsForInstaller,
  kCannotOpenPackageFolder,
  kArgumentsNotKnown,
  // The installer window's captions and questions.
  kExitCaption,
  kBrowseCaption,
  kInstallCaption,
  kRussianOptionCaption,
  kShortcutOptionCaption,
  kCancelCaption,
  kFinishCaption,
  kWarningCaption,
  kFolderNotEmptyQuestion,
  // A link clicked on the welcome page.
  kLinkToProgram,
  kLinkToOtherScheme,
  kLinkOutside,
  kLinkMissing,
  // A game's folder that is refused: {1} the folder.
  kRefusedGothic,
  kRefusedG2notr,
  kRefusedGoth3c,
  // The folder picker's prompts.
  kPromptSimple,
  kPromptGothic,
  kPromptG2notr,
  kPromptGoth3c,
  // The installation sequence.
  kStep,
  kStepWritten,
  kStepWrittenOfTotal,
  kTenths,
  kStopQuestion,
  kStoppedNotice,
  kEndedWithExitCode,
  kStepWroteNothing,
  kCannotStart,
  kNoDesktopKnown,
  kNoDesktopFolder,
  // A destination the installation cannot reach as asked.
  kNameLeavesFolder,
  kNameWindowsCannotHold,
  kFolderWindowsCannotHold,
  kAnotherInstallation,
  kFolderNotWritable,
  // Why what bears a container's name cannot be a program.
  kIsFolder,
  kIsFifo,
  kIsDevice,
  kIsSocket,
  // A container this system does not run as it is.
  kNotAProgramHere,
  kNeedsWine,
  kNeedsProton,
  kArchiveLibraryCannotRead,
  kExtractionFailed,
  kTooLittleRoom,
  // Why an archive cannot be extracted (the checker repeats them).
  kReasonWithDetail,
  kReasonUnreadable,
  kReasonDamaged,
  kReasonDamagedIn,
  kReasonUnsupported,
  kReasonUnsafeEntry,
  kReasonNotForContainer,
  kReasonFolderRefused,
  kReasonNotWritten,
  kReasonNoRoom,
  kReasonStopped,
  // The registry file.
  kRegistryOutsidePrefix,
  kRegistryNoWineForPrefix,
  kRegistryNotInWorkingFolder,
  kRegistryNotAFile,
  // A Steam game whose prefix cannot be told.
  kSteamNoManifest,
  kSteamNoPrefix,
  // The unattended mode.
  kUnknownInstallType,
  kNotTheGameFolder,
  kNotEmpty,
  kNoRussianVersion,
  kInstalledInto,
  kDestinationRequired,
  kNoGameFound,
  kSeveralGamesFound,
  kCannotOpenLog,
  kNoOneReadsLog,
  kCannotWriteLog,
  // The record of an installation, and uninstalling.
  kRecordCannotWrite,
  kRecordUnusable,
  kWhyMalformed,
  kWhyNoHeader,
  kWhyOutside,
  kWhyThroughLink,
  kWhyNotRegular,
  kNothingRecorded,
  kProductNotRecorded,
  kLaterInstallation,
  kUndoingEarlier,
  kUninstalledFrom,
  kKeptChanged,
  kKeptChangedOriginalBeside,
  kNotRestorable,
  kRestoreSteamGame,
  kRestoreFromBackup,
  kCannotRemove,
  kCannotPutBack,
  kListedFinished,
  kListedUnfinished,
  kUninstallQuestion,
  kUninstalling,
  kUninstallAction,
  kNoRecord,
  // An original a Windows container will replace, moved aside first.
  kCannotMoveOriginal,
  // The entry in the list of installed programs (Windows).
  kNoUninstallEntry,
  kNoTemporaryCopy,
  // The registry keys the registry file touches, kept and put back.
  kWhyRegistryKey,
  kWhyNotInRegistryFile,
  kRegistryNotKept,
  kWhyNearRoot,
  kWhyControlCharacter,
  kWhyNotExported,
  kWhyToolEnded,
  kWhyToolNotStarted,
  kRegistryStopped,
  kRegistryNotRestored,
  kNoRegistryTool,
  kCount
};

struct Entry {
  Id id;
  const char* english;  // UTF-8
  const char* russian;  // UTF-8
};

// The whole table, in the order of Id (for its test).
std::span<const Entry> Table();

// The text in the language asked for (russian: the settings' language 1),
// its placeholder {n} replaced by the nth argument.  The sentence is UTF-8;
// an argument in the system's charset (a path, a settings value, a system
// reason) is converted where the two meet, as os::Concat does.
os::Text Say(bool russian, Id id, std::span<const os::Text> arguments);
inline os::Text Say(bool russian, Id id, std::initializer_list<os::Text> arguments = {}) {
  return Say(russian, id, std::span(arguments.begin(), arguments.size()));
}

// The same for a text whose arguments are all UTF-8 (or plain ASCII), as
// UTF-8 bytes.
std::string Words(bool russian, Id id, std::initializer_list<std::string_view> arguments = {});

// A quantity with one decimal from tenths of it, with the language's
// decimal mark: 123 → "12.3" or "12,3".
std::string Tenths(bool russian, std::uint64_t tenths);

}  // namespace texts
