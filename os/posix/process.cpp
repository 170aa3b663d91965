// os/process.h on POSIX: GLib's spawn with an argument vector built
// directly, so no character of an argument can change what runs.
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/files.h"
#include "os/module.h"
#include "os/process.h"

namespace os {

namespace {

bool IsProgram(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's full path, looked up as Windows looks up a bare name: the
// installer's own folder, the working directory, then the search path.
std::string Resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return IsProgram(program) ? program : std::string();
  const std::string own = FolderOf(ExecutablePath()) + program;
  if (IsProgram(own)) return own;
  gchar* cwd = g_get_current_dir();
  const std::string here = JoinPath(cwd, program);
  g_free(cwd);
  if (IsProgram(here)) return here;
  gchar* found = g_find_program_in_path(program.c_str());
  std::string result = found != nullptr ? found : "";
  g_free(found);
  return result;
}

}  // namespace

ProcessResult RunAndWait(const Command& command) {
  ProcessResult result;
  const std::string path = Resolve(command.program);
  if (path.empty()) return result;

  // argv[0] is the resolved path: self-extracting programs open it to find
  // their own payload.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  GPid pid = 0;
  // GLib closes every descriptor above standard error in the child.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &pid, nullptr)) {
    return result;
  }
  result.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.exit_code = 128 + WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace os
