// The child programs' commands: whatever the program name and destination,
// the argument vector carries the destination byte for byte as one argument
// and the text line is exactly <program> e -o"<destination>" -y.  On a
// sample, a real child started from the vector receives exactly that.
//
// Input: program 0x1F destination.
#include <sys/stat.h>

#include "fuzz.h"
#include "installer/InstallerWindow.h"
#include "os/process.h"

namespace {

std::string Recorder() { return os::JoinPath(fuzz::Scratch(), "recorder"); }
std::string Record() { return os::JoinPath(fuzz::Scratch(), "argv"); }

// Starts the recorder with the command's arguments; what it received, one
// argument after another, each ended by NUL.
std::string RunRecorder(const os::Command& command) {
  unlink(Record().c_str());
  const os::ProcessResult r = os::RunAndWait({Recorder(), command.arguments, command.line});
  FUZZ_CHECK(r.started && r.exit_code == 0);
  const os::FileContent content = os::ReadWholeFile(Record());
  FUZZ_CHECK(content.error == 0);
  return content.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::RemoveScratchAtExit();
  FILE* f = std::fopen(Recorder().c_str(), "w");
  FUZZ_CHECK(f != nullptr);
  std::fprintf(f, "#!/bin/sh\nprintf '%%s\\0' \"$@\" > '%s'\n", Record().c_str());
  std::fclose(f);
  FUZZ_CHECK(chmod(Recorder().c_str(), 0755) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = fuzz::Fields(data, size, 2);
  if (fields.size() < 2) return -1;
  const std::string& program = fields[0];
  const std::string& destination = fields[1];

  const os::Command c = installer::ContainerCommand(program, destination);
  FUZZ_CHECK(c.program == program);
  FUZZ_CHECK(c.arguments.size() == 3 && c.arguments[0] == "e" && c.arguments[2] == "-y");
  FUZZ_CHECK(c.arguments[1].size() == destination.size() + 2 &&
             c.arguments[1].compare(0, 2, "-o") == 0 && c.arguments[1].substr(2) == destination);
  FUZZ_CHECK(c.line == program + " e -o\"" + destination + "\" -y");

  const os::Command reg = installer::RegistryCommand();
  FUZZ_CHECK(reg.program == "reg" && reg.line == "reg import Pelgar.reg");
  FUZZ_CHECK(reg.arguments == (std::vector<std::string>{"import", "Pelgar.reg"}));

  // A real child on a sample: the first inputs, then one in 1,000.  An
  // argument vector cannot carry NUL bytes, and a path holds none.
  static unsigned long count = 0;
  if ((count++ % 1000 == 0 || count <= 64) && destination.find('\0') == std::string::npos) {
    FUZZ_CHECK(RunRecorder(c) == std::string("e") + '\0' + "-o" + destination + '\0' + "-y" + '\0');
  }
  return 0;
}
