#include "installer/Unattended.h"
#include "installer/SystemSteps.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <map>
#include <string>

#include "installer/GameFinder.h"
#include "installer/InstallRules.h"
#include "installer/Sequence.h"
#include "installer/Uninstall.h"
#include "os/console.h"
#include "os/error.h"
#include "os/files.h"
#include "os/thread.h"
#include "settings/IniFiles.h"
#include "settings/Settings.h"
#include "texts/Texts.h"

namespace installer {

namespace {

// Nothing here clears it, so an interrupt that comes while the settings are read is still acted on
// when the loop starts.
std::atomic<bool> interrupted{false};
// With a lock inside, a handler that interrupted the lock's holder could wait for ever.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The lines the user (or the calling script) reads: on `out`, and with
// their times in the log file.  A line that cannot be written to `out` (a
// pipe whose reader has gone) is lost and the install goes on; a log that
// cannot be written is said once on `out`, with its path, and is written no
// more.
class Lines {
 public:
  explicit Lines(std::FILE* out) : out_(out) {}
  ~Lines() {
    // The log is owned and closed here; `out` belongs to the caller and stays open.
    if (log_ != nullptr) std::fclose(log_);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  bool OpenLog(const std::string& path) {
    log_ = os::OpenLogFile(path);
    log_path_ = path;
    return log_ != nullptr;
  }
  void Say(const os::Text& text) {
    const std::string line = os::ToUtf8(text);
    // Whole lines, put together here: formatted output would bring the C
    // library's printf engine (about 25 KB) into the Windows program.
    Put(std::string(line.c_str()) + "\n");
    if (log_ == nullptr) return;
    const std::time_t now = std::time(nullptr);
    char stamp[32] = "";
    if (const std::tm* local = std::localtime(&now))
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", local);
    errno = 0;
    if (std::fputs((std::string(stamp) + " " + line.c_str() + "\n").c_str(), log_) >= 0 &&
        std::fflush(log_) == 0) {
      return;
    }
    const int error = errno;
    std::fclose(log_);
    log_ = nullptr;
    // In English, as every word about the log.
    Put(os::ToUtf8(texts::Say(false, texts::Id::kCannotWriteLog,
                              {os::Native(log_path_), os::Utf8(os::SystemReason(error))})) +
        "\n");
  }

 private:
  void Put(const std::string& text) {
    std::fputs(text.c_str(), out_);
    // A piped output is usually buffered in blocks; flushing lets a reading script see the line at
    // once.
    std::fflush(out_);
    // Drops the stream's error mark, which would otherwise stay set after one failed line.
    std::clearerr(out_);
  }

  std::FILE* out_;
  std::FILE* log_ = nullptr;
  std::string log_path_;
};

// The loop that drives the sequence when there is no window: callbacks
// posted from the workers, the sampling timer, and the interrupt flag,
// looked at every 50 ms.  A callback's failure goes to `report`.
class PlainLoop final : public Sequence::Loop {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PlainLoop(std::function<void(const os::Error&)> report) : report_(std::move(report)) {}

  void Post(std::function<os::Status()> callback) override {
    // Wrapped so that the callback and the report of its failure both run inside RunUntil, on the
    // driving thread, not on the worker that posts.
    mailbox_.Put([this, callback = std::move(callback)] {
      if (const os::Status status = callback(); !status) report_(status.error());
    });
  }
  int StartTimer(int ms, std::function<void()> callback) override {
    // Ids start at 1 and are not reused, which leaves 0 free for the sequence's "no timer".
    timers_[++last_id_] = {std::chrono::milliseconds(ms),
                           Clock::now() + std::chrono::milliseconds(ms), std::move(callback)};
    return last_id_;
  }
  // An id that is already gone is harmless: erasing a missing key does nothing.
  void StopTimer(int id) override { timers_.erase(id); }

  // Runs what comes until `done` says so; `on_interrupt` once when the
  // user interrupts.
  void RunUntil(const std::function<bool()>& done, const std::function<void()>& on_interrupt) {
    bool told = false;
    // Asked before anything else, so a sequence that ended inside Start makes this return at once.
    while (!done()) {
      if (interrupted && !told) {
        told = true;
        on_interrupt();
        // Back to `done` without waiting, since a cancel between steps ends the sequence
        // immediately.
        continue;
      }
      if (auto callback = mailbox_.Take(50)) callback();
      const Clock::time_point now = Clock::now();
      for (auto it = timers_.begin(); it != timers_.end();) {
        const int id = it->first;
        Timer& t = it->second;
        ++it;
        if (t.due > now) continue;
        // Counted from now, not from the missed time: a 250 ms timer held up for a second fires
        // once, not four times in a row.
        t.due = now + t.period;
        // Stopping its own timer erases the map entry, and the function inside it, while it runs;
        // the copy stays alive.
        auto callback = t.callback;  // it may stop its own timer
        callback();
        // The callback may have erased or added timers, so the next one is found again by id
        // instead of by the old iterator.
        it = timers_.upper_bound(id);
      }
    }
  }

 private:
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
    std::function<void()> callback;
  };
  std::function<void(const os::Error&)> report_;
  os::Mailbox mailbox_;
  std::map<int, Timer> timers_;
  int last_id_ = 0;
};

}  // namespace

// Does no more than store the flag, so a signal handler may call it; the cancelling itself happens
// in RunUntil.
void InterruptUnattended() { interrupted = true; }

int RunUninstall(const UninstallOptions& options, std::FILE* out) {
  if constexpr (!kKeepsARecord) return kCannotInstallAsAsked;
  Lines lines(out);
  const bool russian = options.language == 1;
  if (options.list) {
    const os::Result<std::vector<Record>> records = ReadRecords(options.destination, russian);
    if (!records) {
      lines.Say(records.error().message());
      return kCannotInstallAsAsked;
    }
    if (records->empty()) {
      lines.Say(
          texts::Say(russian, texts::Id::kNothingRecorded, {os::Native(options.destination)}));
      return kCannotInstallAsAsked;
    }
    for (const os::Text& line : DescribeRecords(*records, russian)) lines.Say(line);
    return kInstalled;
  }
  const os::Result<UninstallPlan> plan =
      PlanUninstall(options.destination, options.product, russian);
  if (!plan) {
    lines.Say(plan.error().message());
    return kCannotInstallAsAsked;
  }
  const UninstallResult result = Uninstall(*plan, russian);
  for (const os::Text& told : result.told) lines.Say(told);
  if (result.failed) return kStepFailed;
  lines.Say(UninstalledText(*plan, result, russian));
  return kInstalled;
}

int RunUnattended(const UnattendedOptions& options, std::FILE* out) {
  Lines lines(out);
  if (!options.log.empty() && !lines.OpenLog(options.log)) {
    const int error = errno;
    // Said before the settings' language is known: in English.
    const std::string why =
        error == ENXIO ? texts::Words(false, texts::Id::kNoOneReadsLog) : os::SystemReason(error);
    lines.Say(
        texts::Say(false, texts::Id::kCannotOpenLog, {os::Native(options.log), os::Utf8(why)}));
    return kCannotInstallAsAsked;
  }

  settings::Settings s;
  settings::LocateSettingsFile(s);
  if (options.language) {
    if (const os::Status written = settings::WriteLanguage(s.SettingsFile, *options.language);
        !written) {
      lines.Say(written.error().message());
      return kCannotInstallAsAsked;
    }
  }
  // What the window reads from its creation to Install, at once.
  if (const os::Status read = settings::ReadKeys(s, settings::kInstallationKeys); !read) {
    lines.Say(read.error().message());
    return kCannotInstallAsAsked;
  }
  const bool russian = settings::Russian(s);

  const InstallType type = InstallTypeOf(s.itype);
  if (type == InstallType::Unrecognised) {
    lines.Say(texts::Say(russian, texts::Id::kUnknownInstallType, {os::Native(s.itype)}));
    return kCannotInstallAsAsked;
  }
  std::string picked = options.destination;
  if (picked.empty()) {
    // No folder given: a game modification goes into the one game found.
    if (type == InstallType::Simple) {
      lines.Say(texts::Say(russian, texts::Id::kDestinationRequired));
      return kCannotInstallAsAsked;
    }
    const FoundGames found = FindGames(type);
    if (found.games.size() != 1) {
      lines.Say(found.games.empty() ? texts::Say(russian, texts::Id::kNoGameFound,
                                                 {os::Utf8(GameExecutableOf(type))})
                                    : texts::Say(russian, texts::Id::kSeveralGamesFound));
      for (const FoundGame& game : found.games) lines.Say(os::Native("  " + game.folder));
      return kCannotInstallAsAsked;
    }
    picked = found.games.front().folder;
  }
  const std::string destination = DestinationFor(type, picked, s.fname);
  if (!DestinationQualifies(type, destination, s.fname)) {
    lines.Say(texts::Say(russian, texts::Id::kNotTheGameFolder,
                         {os::Native(destination), os::Utf8(GameExecutableOf(type))}));
    return kCannotInstallAsAsked;
  }
  if (options.russian && !os::FileExists(kRussianContainer)) {
    lines.Say(texts::Say(russian, texts::Id::kNoRussianVersion));
    return kCannotInstallAsAsked;
  }

  int code = kInstalled;
  const auto report_failure = [&](const os::Error& e) {
    lines.Say(e.message());
    code = kStepFailed;
  };
  PlainLoop loop(report_failure);
  Sequence::Reports reports;
  reports.step = [&](const os::Text& text) { lines.Say(text); };
  reports.notice = [&](const os::Text& text) { lines.Say(text); };
  Sequence sequence(loop, s,
                    {.destination = destination,
                     .russian_version = options.russian,
                     .shortcut = options.shortcut && !s.flink.empty(),
                     .open_when_done = false,
                     .idle_limit_s = options.idle_limit,
                     .only_into_empty = WarnsBeforeAFullFolder(type) && !options.overwrite},
                    reports);
  if (const os::Status started = sequence.Start(); !started) {
    report_failure(started.error());
    // The destination could not be made: it was not one to install into.
    if (sequence.state() == Sequence::State::Ready) code = kCannotInstallAsAsked;
  }
  loop.RunUntil([&] { return !sequence.running(); }, [&] { sequence.Cancel(); });
  switch (sequence.state()) {
    case Sequence::State::Finished:
      lines.Say(texts::Say(russian, texts::Id::kInstalledInto, {os::Native(destination)}));
      break;
    case Sequence::State::Cancelled:
      lines.Say(sequence.StoppedNotice());
      code = kInterrupted;
      break;
    default:
      if (code == kInstalled) code = kStepFailed;
      break;
  }
  return code;
}

}  // namespace installer
