// os/process.h on Windows: the command line goes to the system as it is;
// the system's own search finds the program (the installer's folder, the
// working folder, the system folders, then the search path).  Each child
// runs in a job object of its own, which holds what it starts, counts what
// they write, and ends them all when the installer ends.
#include <windows.h>

#include "os/error.h"
#include "os/process.h"

namespace os {

namespace {

class Win32Child final : public Child {
 public:
  Win32Child(HANDLE process, HANDLE job, HANDLE cancel)
      : process_(process), job_(job), cancel_(cancel) {}
  ~Win32Child() override {
    if (!waited_) {
      Terminate();
      Wait();
    }
    CloseHandle(cancel_);
    CloseHandle(process_);
    if (job_ != nullptr) CloseHandle(job_);
  }
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;

  ProcessResult Wait() override {
    // A cancel wins over an end at the same moment.
    const HANDLE handles[] = {cancel_, process_};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
      if (job_ != nullptr) {
        TerminateJobObject(job_, ERROR_CANCELLED);
      } else {
        TerminateProcess(process_, ERROR_CANCELLED);
      }
      WaitForSingleObject(process_, INFINITE);
    } else if (job_ != nullptr) {
      // Ended by itself: what it left running is its own affair, as when
      // no job held it.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    waited_ = true;
    ProcessResult result;
    result.started = true;
    DWORD code = 0;
    if (GetExitCodeProcess(process_, &code)) result.exit_code = static_cast<int>(code);
    return result;
  }

  void Terminate() override { SetEvent(cancel_); }

  std::uint64_t BytesWritten() override {
    JOBOBJECT_BASIC_AND_IO_ACCOUNTING_INFORMATION info{};
    if (job_ == nullptr ||
        !QueryInformationJobObject(job_, JobObjectBasicAndIoAccountingInformation, &info,
                                   sizeof info, nullptr)) {
      return 0;
    }
    return info.IoInfo.WriteTransferCount;
  }

 private:
  HANDLE process_;
  HANDLE job_;  // nullptr when the system would not put the child in one
  HANDLE cancel_;
  bool waited_ = false;
};

// A job whose processes end when its last handle closes, with the
// installer, however it ends.
HANDLE NewJob() {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

std::unique_ptr<Child> Child::Start(const Command& command, std::string* why_not) {
  std::string line = command.line;  // the system may write into it
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in its job, so that nothing it starts escapes.  A
  // process group of its own, as on Linux: Ctrl+C in the console we were
  // started from is ours to answer (we end the job), not the child's, which
  // would end alone and leave what it started.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE,
                      CREATE_DEFAULT_ERROR_MODE | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &startup, &info)) {
    // Not there: skipped.  There but not startable: the system's reason.
    const DWORD error = GetLastError();
    if (why_not != nullptr && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      *why_not = SystemReason(static_cast<int>(error), command.program);
    }
    return nullptr;
  }
  HANDLE job = NewJob();
  if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return std::make_unique<Win32Child>(info.hProcess, job,
                                      CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

std::string FindProgram(const std::string& program) {
  // The system's search, with ".exe" added to a name that has no extension,
  // as CreateProcess adds it.  Close to the search CreateProcess makes: the
  // installer's folder and the working folder come first in both.
  char found[MAX_PATH];
  const DWORD n = SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(found, n) : std::string();
}

}  // namespace os
