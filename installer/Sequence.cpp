#include "installer/Sequence.h"

#include <algorithm>

#include "installer/SystemSteps.h"
#include "installer/Uninstall.h"
#include "installer/UninstallEntry.h"
#include "os/archive.h"
#include "os/desktop.h"
#include "os/entries.h"
#include "os/error.h"
#include "os/files.h"
#include "os/module.h"
#include "os/uninstall_entry.h"
#include "os/wine.h"
#include "shell/Shortcut.h"
#include "texts/Texts.h"

namespace installer {

namespace {

constexpr int kSampleMs = 250;  // at most 4 samples a second

// Megabytes with one decimal, with the language's decimal mark.
std::string Megabytes(bool russian, std::uint64_t bytes) {
  return texts::Tenths(russian, os::TenthsOfMegabytes(bytes));
}

// The desktop folder the system names, made when it does not exist yet (as
// the desktop itself would); or why no shortcut can go there.
std::optional<os::Text> MakeDesktopFolder(bool russian, const std::optional<std::string>& folder) {
  if (!folder) return texts::Say(russian, texts::Id::kNoDesktopKnown);
  if (os::DirectoryExists(*folder)) return std::nullopt;
  const os::Status made = os::CreateFolder(*folder);
  if (made) return std::nullopt;
  // The folder's error names it and says why.
  return texts::Say(russian, texts::Id::kNoDesktopFolder, {made.error().message()});
}

}  // namespace

// The loop is kept by reference and used as late as the destructor, which may stop a timer on it,
// so it must outlive the sequence.
Sequence::Sequence(Loop& loop, const settings::Settings& settings, Options options, Reports reports)
    : loop_(loop),
      settings_(settings),
      options_(std::move(options)),
      reports_(std::move(reports)),
      // Not make_shared: without type descriptions (the Windows program) it
      // asks the library's, which brings the exception runtime back.
      alive_(new Sequence*(this)) {}

// The shared pointer is cleared first: a StepEnded posted before or during the join then finds
// null and does nothing. Destroy the sequence on the loop's thread, where that callback reads the
// pointer without a lock.
Sequence::~Sequence() {
  *alive_ = nullptr;
  if (worker_ != nullptr) {
    // Without this the join would wait for the step's natural end. A step already being cancelled
    // is not told twice, as Step promises one call at most.
    if (running_ != nullptr && !cancelling_) running_->Cancel();
    worker_->Join();
  }
  if (timer_ != 0) loop_.StopTimer(timer_);
}

std::vector<std::unique_ptr<Step>> Sequence::StepsFor(const Options& options,
                                                      const settings::Settings& settings,
                                                      RecordWriter* record) {
  std::vector<std::unique_ptr<Step>> steps;
  for (const char* container : kContainers)
    steps.push_back(MakeContainerStep(container, options.destination, settings, record));
  if (options.russian_version)
    steps.push_back(MakeContainerStep(kRussianContainer, options.destination, settings, record));
  steps.push_back(MakeRegistryStep(options.destination, settings, record));
  return steps;
}

os::Status Sequence::Start() {
  // What this system cannot install as asked stops here, before anything
  // is made or run: a product name that leaves the picked folder, a folder
  // the steps would be given as another one.
  if (std::optional<os::Text> refused =
          PathRefusalOf(InstallTypeOf(settings_.itype), options_.destination, settings_.fname,
                        DestinationStyle(options_), russian())) {
    return os::Error(*std::move(refused));
  }
  // A folder of the destination's name in another letter case is the
  // destination, as on Windows (nothing changes where the file system
  // ignores letter case itself).
  if (!os::DirectoryExists(options_.destination)) {
    const std::string& d = options_.destination;
    const size_t separator = d.rfind(os::kPathSeparator);
    if (separator != std::string::npos && separator > 0 && separator + 1 < d.size()) {
      std::string matched = os::FindPathBelow(d.substr(0, separator), d.substr(separator + 1));
      if (os::DirectoryExists(matched)) options_.destination = std::move(matched);
    }
  }
  if (os::Status fits = CheckPackageFits(options_, settings_); !fits) return fits;
  if (!os::DirectoryExists(options_.destination)) {
    if (os::Status made = os::CreateFolder(options_.destination); !made) return made;
    made_destination_ = true;
  }
  // One installation into a folder at a time: a second one would pass the
  // same emptiness rule and mix its files with the first one's.
  if (!lock_.Take(options_.destination)) {
    return os::Error(
        texts::Say(russian(), texts::Id::kAnotherInstallation, {os::Native(options_.destination)}));
  }
  // Decided only now: emptiness seen before the lock could be filled by an
  // installation that held it meanwhile.
  if (options_.only_into_empty && HoldsMoreThanRecords(options_.destination)) {
    return os::Error(
        texts::Say(russian(), texts::Id::kNotEmpty, {os::Native(options_.destination)}));
  }
  steps_ = StepsFor(options_, settings_);
  if (std::optional<os::Text> refused = WriteRefusal(); refused) return os::Error(*refused);
  // The record begins once the folder may be written, and the steps write
  // into it.
  if (os::Status recorded = BeginRecord(); !recorded) return recorded;
  if constexpr (kKeepsARecord) {
    if (record_) steps_ = StepsFor(options_, settings_, record_.get());
  }
  if (options_.idle_limit_s > 0) changes_.Watch(options_.destination);
  state_ = State::Running;
  if (reports_.started) reports_.started();
  // Each step is asked again when it comes (the registry file may appear).
  count_ = static_cast<size_t>(
      std::count_if(steps_.begin(), steps_.end(), [](auto& step) { return step->WillRun(); }));
  return RunNext();
}

os::Status Sequence::BeginRecord() {
  if constexpr (!kKeepsARecord) return {};
  // Nothing will be written into the folder nor the registry: nothing to
  // record (the shortcut alone is not worth one).
  if (!WritesIntoDestination() && !steps_.back()->WillRun()) return {};
  // The paths as far as the folders made of them go (they end at a NUL).
  const std::string destination = options_.destination.c_str();
  os::Result<std::vector<Record>> records = ReadRecords(destination, russian());
  if (!records) return records.error();
  // The same product again: the earlier installation is undone first, so
  // that the originals kept stay the game's own.
  const std::string product = settings_.fname.c_str();
  const std::string recorded = os::EntryPath(product);  // as the record holds it
  for (const Record& record : *records) {
    if (record.product != recorded) continue;
    const bool changed_anything =
        std::any_of(record.lines.begin(), record.lines.end(), [](const RecordLine& line) {
          return line.kind != RecordLine::Kind::kProduct && line.kind != RecordLine::Kind::kOrder &&
                 line.kind != RecordLine::Kind::kFinished &&
                 line.kind != RecordLine::Kind::kDestination &&
                 line.kind != RecordLine::Kind::kUninstallEntry;
        });
    if (reports_.notice && changed_anything) {
      reports_.notice(texts::Say(russian(), texts::Id::kUndoingEarlier,
                                 {os::EntryText(record.product), os::Native(destination)}));
    }
    os::Result<UninstallPlan> plan = PlanUninstall(destination, product, russian());
    if (!plan) return plan.error();
    // The folder it made is being installed into again: it stays, and is
    // this installation's own to remove.
    plan->keep_destination = true;
    made_destination_ = made_destination_ || record.made_destination;
    const UninstallResult undone = Uninstall(*plan, russian());
    if (undone.failed) return os::Error(undone.told.front());
    if (!changed_anything) continue;
    if (reports_.notice) {
      for (const os::Text& told : undone.told) reports_.notice(told);
    }
  }
  std::uint64_t order = 1;
  for (const Record& record : *records) {
    if (record.product != recorded) order = std::max(order, record.order + 1);
  }
  os::Result<std::unique_ptr<RecordWriter>> writer =
      RecordWriter::Begin(destination, product, order, russian());
  if (!writer) {
    // Installed as it always was, only without the means to undo it.
    if (reports_.notice) {
      reports_.notice(texts::Say(russian(), texts::Id::kNoRecord,
                                 {os::Native(product), writer.error().message()}));
    }
    return {};
  }
  record_ = std::move(writer).value();
  // Written once the folder holds the record: the uninstall removes it
  // when nothing else is left in it.
  if (made_destination_) {
    if (os::Status told = record_->Add(RecordLine::Of(RecordLine::Kind::kDestination)); !told)
      return told;
  }
  // A copy kept with the record undoes it: the package may be gone by then.
  // The launcher's "Uninstall" action runs it (only a game in a prefix gets
  // a launcher), and the entry in the list of installed programs.
  if (kAddsUninstallEntry || (options_.shortcut && os::FindWinePrefix(destination)))
    uninstaller_ = record_->KeepProgram(os::ExecutablePath());
  if constexpr (kAddsUninstallEntry) {
    if (!uninstaller_.empty()) return AddUninstallEntry(destination, product);
  }
  return {};
}

os::Status Sequence::AddUninstallEntry(const std::string& destination, const std::string& product) {
  const std::string name = UninstallEntryName(os::FullPath(destination), product);
  // Recorded first: an installation killed right after still has it removed.
  if (os::Status told = Write(RecordLine::Of(RecordLine::Kind::kUninstallEntry, name)); !told)
    return told;
  uninstall_entry_ = name;
  const os::UninstallEntry entry = UninstallEntryValues();
  const os::Status written = os::WriteUninstallEntry(name, entry);
  entry_written_ = written.ok();
  // Installed all the same; the user is told how it is undone.
  if (!written && reports_.notice) {
    reports_.notice(texts::Say(russian(), texts::Id::kNoUninstallEntry,
                               {os::Native(product), written.error().message(),
                                os::Native(entry.quiet_uninstall_string)}));
  }
  return {};
}

os::UninstallEntry Sequence::UninstallEntryValues() const {
  // Its commands are run from anywhere: every path in them is absolute.
  return UninstallEntryFor(os::FullPath(os::NativeOfEntry(uninstaller_)),
                           os::FullPath(options_.destination.c_str()), settings_.fname.c_str(),
                           settings_.fdesc.c_str(), russian());
}

bool Sequence::DiscardUnchangedRecord() {
  if constexpr (!kKeepsARecord) return false;
  if (!record_ || record_->changed()) return false;
  record_->Discard();
  record_.reset();
  // Nothing to undo: nothing to list either.
  if (!uninstall_entry_.empty()) (void)os::RemoveUninstallEntry(uninstall_entry_);
  uninstall_entry_.clear();
  return true;
}

os::Status Sequence::Write(const RecordLine& line) {
  if constexpr (!kKeepsARecord) return {};
  return record_ ? record_->Add(line) : os::Status();
}

bool Sequence::WritesIntoDestination() const {
  return std::any_of(steps_.begin(), steps_.end() - 1,
                     [](const std::unique_ptr<Step>& s) { return s->WillRun(); });
}

std::optional<os::Text> Sequence::WriteRefusal() const {
  // Only the containers write into the destination (the registry step and
  // the shortcut write elsewhere): a package without one installs as it
  // always did.  The registry step is the last.
  if (!WritesIntoDestination()) return std::nullopt;
  const int error = os::WriteAccessOf(options_.destination);
  if (error == 0) return std::nullopt;
  return texts::Say(russian(), texts::Id::kFolderNotWritable,
                    {os::Native(options_.destination), os::Native(os::SystemReason(error))});
}

os::Status Sequence::RunNext() {
  while (next_ < steps_.size()) {
    Step& step = *steps_[next_++];
    const os::Result<bool, CannotStart> began = step.Begin();
    if (!began) {
      return Fail(
          os::Error(CannotStartText(russian(), began.error().program, began.error().reason)));
    }
    if (const std::optional<os::Text> notice = step.Notice(); notice && reports_.notice)
      reports_.notice(*notice);
    if (!*began) continue;  // a package may ship fewer containers
    running_ = &step;
    ended_ = &step;
    ++number_;
    outcome_ = {};
    if (reports_.step)
      reports_.step(StepText(russian(), step.name(), number_, std::max(count_, number_)));
    Sample();
    timer_ = loop_.StartTimer(kSampleMs, [this] { Sample(); });
    worker_ = std::make_unique<os::Thread>([this, alive = alive_] {
      outcome_ = running_->Run();
      loop_.Post([alive] { return *alive != nullptr ? (*alive)->StepEnded() : os::Status(); });
    });
    return {};
  }
  if (os::Status finished = Finish(); !finished) return Fail(finished.error());
  return {};
}

os::Status Sequence::StepEnded() {
  worker_->Join();
  worker_.reset();
  loop_.StopTimer(timer_);
  timer_ = 0;
  running_ = nullptr;
  if (idle_ended_) {
    return Fail(os::Error(texts::Say(
        russian(), texts::Id::kStepWroteNothing,
        {os::Utf8(ended_->name().c_str()), os::Utf8(std::to_string(options_.idle_limit_s))})));
  }
  if (cancelling_) {
    Stop(State::Cancelled);
    return {};
  }
  if (held_) {
    ended_while_held_ = true;
    return {};
  }
  return TakeOutcome();
}

os::Status Sequence::TakeOutcome() {
  // The step that ran, named as itself: steps that did not run (a package
  // may ship fewer containers) are not counted in number_.
  if (std::optional<os::Error> failure = FailureOf(russian(), ended_->name(), outcome_)) {
    return Fail(*std::move(failure));
  }
  return RunNext();
}

os::Status Sequence::Resume() {
  held_ = false;
  // If the step is still running, clearing held_ is enough and StepEnded goes on as usual. The
  // state is tested because a Cancel during the hold may already have stopped the sequence.
  if (ended_while_held_ && state_ == State::Running) {
    ended_while_held_ = false;
    return TakeOutcome();
  }
  return {};
}

void Sequence::Cancel() {
  if (state_ != State::Running || cancelling_) return;
  cancelling_ = true;
  if (running_ != nullptr) {
    running_->Cancel();  // stopped once its Run has returned
  } else {
    // Reached when a step has ended while held: no worker is left to post StepEnded, so the stop
    // happens here.
    Stop(State::Cancelled);
  }
}

void Sequence::Sample() {
  if (running_ == nullptr || (!reports_.progress && options_.idle_limit_s <= 0)) return;
  const StepProgress p = running_->Progress();
  WatchIdle(p);
  if (!reports_.progress) return;
  std::optional<double> fraction;
  if (p.total > 0)
    fraction = static_cast<double>(std::min(p.done, p.total)) / static_cast<double>(p.total);
  reports_.progress(
      ProgressText(russian(), running_->name(), number_, std::max(count_, number_), p), fraction);
}

void Sequence::WatchIdle(const StepProgress& p) {
  if (options_.idle_limit_s <= 0 || cancelling_) return;
  const auto now = std::chrono::steady_clock::now();
  // Every sample reads the changes, so that they do not pile up.
  const bool changed = changes_.Changed();
  if (changed || (!p.counts_pipes && p.done != idle_done_) || number_ != idle_step_) {
    idle_done_ = p.done;
    idle_step_ = number_;
    idle_since_ = now;
    return;
  }
  if (now - idle_since_ < std::chrono::seconds(options_.idle_limit_s)) return;
  // Nothing written for the limit: a program that waits for an answer.
  idle_ended_ = true;
  cancelling_ = true;
  running_->Cancel();
}

os::Status Sequence::Finish() {
  if (options_.shortcut) {
    const os::Result<std::optional<std::string>> desktop = os::DesktopFolder();
    if (!desktop) return desktop.error();
    // No desktop folder, no shortcut: never a stray file somewhere else,
    // and the user is told.  The product name is one name inside the
    // desktop folder, whatever separators it holds.
    const std::optional<std::string>& folder = *desktop;
    if (std::optional<os::Text> missing = MakeDesktopFolder(russian(), folder); missing) {
      if (reports_.notice) reports_.notice(*missing);
    } else {
      const std::string shortcut = os::JoinPath(*folder, os::SingleName(settings_.fname) + ".lnk");
      if constexpr (kKeepsARecord) {
        if (os::Status told =
                Write(RecordLine::Of(RecordLine::Kind::kShortcut, os::EntryPath(shortcut)));
            !told)
          return told;
      }
      os::Status saved =
          shell::CreateShortcut(os::FindPathBelow(options_.destination, settings_.flink), shortcut,
                                settings_.fdesc, settings_.fparam);
      if (!saved) return saved;
      // A game in a Wine or Proton prefix: a launcher the desktop can start.
      const std::string launcher =
          CreateLauncherFor(*folder, options_.destination, settings_, uninstaller_);
      if (!launcher.empty()) {
        if constexpr (kKeepsARecord) {
          if (os::Status told = Write(RecordLine::Of(RecordLine::Kind::kLauncher, launcher)); !told)
            return told;
        }
      }
    }
  }
  if constexpr (kKeepsARecord) {
    if (!DiscardUnchangedRecord()) {
      if (os::Status told = Write(RecordLine::Of(RecordLine::Kind::kFinished)); !told) return told;
    }
  }
  if constexpr (kAddsUninstallEntry) {
    // The list shows the size of what was put in place, once it is known.
    if (entry_written_ && record_) {
      os::UninstallEntry entry = UninstallEntryValues();
      entry.estimated_size_kib = static_cast<std::uint32_t>(
          std::min<std::uint64_t>((record_->bytes() + 1023) / 1024, 0xFFFFFFFFu));
      (void)os::WriteUninstallEntry(uninstall_entry_, entry);
    }
  }
  state_ = State::Finished;
  if (reports_.installed) reports_.installed();
  if (options_.open_when_done && !settings_.frun.empty()) {
    OpenWhenDone(os::FindPathBelow(options_.destination, settings_.frun), options_.destination);
  }
  return {};
}

os::Status Sequence::Fail(os::Error error) {
  // `stopped` is reported before the error is returned, so the driver hears of the end before it
  // has the error to show.
  Stop(State::Failed);
  return error;
}

void Sequence::Stop(State state) {
  state_ = state;
  // Stopped before it changed anything: no record of it is left.
  DiscardUnchangedRecord();
  if (timer_ != 0) {
    loop_.StopTimer(timer_);
    timer_ = 0;
  }
  if (reports_.stopped) reports_.stopped();
}

os::Text Sequence::StopQuestion() const {
  return texts::Say(russian(), texts::Id::kStopQuestion, {os::Native(options_.destination)});
}

os::Text Sequence::StoppedNotice() const {
  return texts::Say(russian(), texts::Id::kStoppedNotice, {os::Native(options_.destination)});
}

os::Text Sequence::FailureText(bool russian, const std::string& program, int exit_code) {
  // Names end at a NUL, as they did when printed with "%s".
  return texts::Say(russian, texts::Id::kEndedWithExitCode,
                    {os::Utf8(program.c_str()), os::Utf8(std::to_string(exit_code))});
}

std::optional<os::Error> Sequence::FailureOf(bool russian, const std::string& program,
                                             const StepOutcome& outcome) {
  // The step's own error comes first, even when the exit code is nonzero too, because it is
  // already worded for the user.
  if (outcome.error) return outcome.error;
  if (outcome.exit_code != 0) return os::Error(FailureText(russian, program, outcome.exit_code));
  return std::nullopt;
}

os::Text Sequence::StepText(bool russian, const std::string& name, size_t number, size_t count) {
  // Names end at a NUL, as they did when printed with "%s".
  return texts::Say(
      russian, texts::Id::kStep,
      {os::Utf8(name.c_str()), os::Utf8(std::to_string(number)), os::Utf8(std::to_string(count))});
}

os::Text Sequence::ProgressText(bool russian, const std::string& name, size_t number, size_t count,
                                StepProgress progress) {
  const os::Text shown = os::Utf8(name.c_str());
  const os::Text n = os::Utf8(std::to_string(number));
  const os::Text of = os::Utf8(std::to_string(count));
  const os::Text done = os::Utf8(Megabytes(russian, progress.done));
  if (progress.total == 0)
    return texts::Say(russian, texts::Id::kStepWritten, {shown, n, of, done});
  return texts::Say(russian, texts::Id::kStepWrittenOfTotal,
                    {shown, n, of, done, os::Utf8(Megabytes(russian, progress.total))});
}

}  // namespace installer
