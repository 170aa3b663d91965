// The packager's checker: reads a package folder with the installer's own
// readers and rules and tells what the installer will make of it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace check {

enum class Severity {
  Error,    // the install cannot work, or does what the packager surely did not mean
  Warning,  // probably wrong
  Note,     // worth knowing
};

struct Finding {
  Severity severity = Severity::Note;
  std::string file;  // relative to the package folder
  int line = 0;      // from 1; 0: the file as a whole
  std::string key;   // "[main] itype", or "" when no key is concerned
  std::string message;
  std::string fix;  // one line; may be empty for a note
};

// The system whose installer will read the package.
enum class System { Linux, Windows };

// One key as the installer reads it.
struct KeyReading {
  std::string section;
  std::string key;
  std::optional<std::string> value;  // nothing: not found (the installer's default stands)
  int line = 0;                      // where the value comes from
  bool profile_reader = false;       // read through the system's profile functions
};

// What a container's archive holds, as far as this build can tell.
struct ArchiveListing {
  enum class State {
    NotListable,     // not read here (not a Windows program, or a system that reads no archives)
    NoArchive,       // a program that carries no archive
    OtherInstaller,  // another installer-maker's program (detail: the maker)
    Listed,          // the archive was read to its end and its checksums hold
    Unreadable,      // the container cannot be read
    Damaged,         // the archive is damaged or truncated
    Refused,         // the installer refuses it (an unsafe entry, a method it does not support)
    RunsAsProgram,   // a Windows program that is extracted by running it (another
                     // installer-maker's, a self-extractor that runs a program)
  };
  State state = State::NotListable;
  std::vector<std::string> files;  // Listed: the file entries, '/' between folders
  std::string detail;              // Unreadable, Damaged, Refused: the installer's words;
                                   // RunsAsProgram: why
};
using ArchiveLister = std::function<ArchiveListing(const std::string& path)>;

// The installer's own archive reader (os/archive.h): a Windows program's
// archive listed and tested to its end.  Where the system starts every
// container itself (Windows) archives are not read: NotListable.
ArchiveListing ListContainerArchive(const std::string& path);

struct Options {
  std::string folder = ".";
  std::string installer;  // the installer's file name; "" finds it in the folder
  ArchiveLister list_archive = ListContainerArchive;
};

struct Report {
  std::string folder;
  std::string installer;  // file name
  bool installer_found = false;
  System system = System::Linux;
  std::string settings_file;  // file name
  std::vector<KeyReading> keys;
  std::vector<Finding> findings;

  int Count(Severity s) const;
  // 0 without errors, 1 with errors.
  int ExitCode() const { return Count(Severity::Error) > 0 ? 1 : 0; }
};

// The package could not be checked at all (the folder or the settings file
// cannot be read, the installer cannot be told).
class CouldNotCheck : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Report CheckPackage(const Options& options);

// The package checked for each of its installers: with no installer named,
// a package that holds a Windows and a Linux installer sharing one
// settings file (as pelgar-pack makes one for both) gets a report for
// each, the Windows one first; any other package gets CheckPackage's one.
std::vector<Report> CheckPackageForEach(const Options& options);

const char* SeverityName(Severity s);
const char* SystemName(System s);

}  // namespace check
