// os/process.h on POSIX: posix_spawn with an argument vector built directly,
// so no character of an argument can change what runs.  Not GLib's spawn: it
// hands a file the system cannot start (a Windows program, say) to /bin/sh,
// which then runs the file's lines as commands.
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string_view>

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
  std::string own = FolderOf(ExecutablePath()) + program;
  if (IsProgram(own)) return own;
  gchar* cwd = g_get_current_dir();
  std::string here = JoinPath(cwd, program);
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

  // The child gets no descriptor of ours above standard error, reads its
  // input from /dev/null, and takes SIGPIPE and the signal mask at their
  // defaults whatever the toolkit set for us.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Our environment, with the command's variables replacing ours.
  std::vector<std::string> variables;
  for (const auto& [name, value] : command.environment)
    variables.emplace_back(name).append("=").append(value);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const bool replaced =
        std::any_of(command.environment.begin(), command.environment.end(), [&](const auto& v) {
          return entry.size() > v.first.size() && entry.compare(0, v.first.size(), v.first) == 0 &&
                 entry[v.first.size()] == '=';
        });
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return result;  // not startable: skipped like a missing one

  result.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.exit_code = 128 + WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace os
