// The record's format, written and read back, the strict reader's
// refusals, and the undoing of what a stopped installation left unsaid.
#include "installer/Record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "installer/Uninstall.h"
#include "installer/UninstallDialog.h"
#include "tests/unit/fixture.h"
#include "ui/headless/backend.h"

namespace {

using installer::RecordLine;
using Kind = RecordLine::Kind;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

std::string Head() { return std::string(installer::kRecordHeader) + "\nproduct\tMod\norder\t1\n"; }

TEST(RecordTest, LinesReadBackAsWritten) {
  struct Row {
    RecordLine line;
    const char* text;
    const char* why;
  };
  RecordLine file = RecordLine::Of(Kind::kFile, "Data/a b.txt");
  file.size = 12;
  file.crc = 0x0badcafe;
  RecordLine odd = RecordLine::Of(Kind::kNew, "Data/tab\there\\back\nline\x01\xff");
  RecordLine keep = RecordLine::Of(Kind::kKeep, "System/Game.ini");
  keep.kept = "7";
  RecordLine added = RecordLine::Of(Kind::kAdded, "Мои файлы/new.dat");
  added.size = 3;
  added.time = -5;
  const Row rows[] = {
      {file, "file\tData/a b.txt\t12\t0badcafe", "a file: size and CRC-32 in 8 hex digits"},
      {odd, "new\tData/tab\\there\\\\back\\nline\\x01\\xff",
       "tabs, backslashes, line ends, control bytes and bytes that are not UTF-8 escaped"},
      {keep, "keep\tSystem/Game.ini\t7", "an original kept as kept/7"},
      {added, "added\tМои файлы/new.dat\t3\t-5", "UTF-8 names as they are; a time before 1970"},
      {RecordLine::Of(Kind::kDestination), "destination", "the destination made: no field"},
      {RecordLine::Of(Kind::kUninstallEntry, "Pelgar-0123456789abcdef"),
       "uninstall-entry\tPelgar-0123456789abcdef", "the entry in the list of installed programs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(installer::FormatLine(row.line), row.text);
    const auto record = installer::ParseRecord(Head() + row.text + "\n", "r", false);
    ASSERT_TRUE(record.ok()) << record.error().what();
    ASSERT_EQ(record->lines.size(), 3u);
    const RecordLine& back = record->lines.back();
    EXPECT_EQ(back.path, row.line.path);
    EXPECT_EQ(back.size, row.line.size);
    EXPECT_EQ(back.crc, row.line.crc);
    EXPECT_EQ(back.kept, row.line.kept);
    EXPECT_EQ(back.time, row.line.time);
    EXPECT_EQ(record->made_destination, row.line.kind == Kind::kDestination);
  }
}

TEST(RecordTest, TheReaderIsStrict) {
  const struct {
    std::string text;
    const char* said;
    const char* why;
  } rows[] = {
      {"pelgar-record\t2\n", "line 1 is not the start", "another version"},
      {Head() + "file\t../x\t1\t00000000\n", "line 4 names a place outside", "a .. part"},
      {Head() + "folder\t/etc\n", "line 4 names a place outside", "an absolute path"},
      {Head() + "new\tC:/x\n", "line 4 names a place outside", "a drive"},
      {Head() + "new\ta\\\\..\\\\x\n", "line 4 names a place outside", "a .. between backslashes"},
      {Head() + "new\ta//x\n", "line 4 names a place outside", "an empty part"},
      {Head() + "new\t.PELGAR/1/record.txt\n", "line 4 names a place outside", "the records"},
      {Head() + "keep\ta\t../1\n", "line 4 is not a line", "a kept name other than digits"},
      {Head() + "file\ta\t1\tcafe\n", "line 4 is not a line", "a short CRC-32"},
      {Head() + "file\ta\t-1\t0badcafe\n", "line 4 is not a line", "a negative size"},
      {Head() + "new\ta\\q\n", "line 4 is not a line", "an unknown escape"},
      {Head() + "new\ta\tb\n", "line 4 is not a line", "a field too many"},
      {Head() + "destination\t..\n", "line 4 is not a line", "the destination made names none"},
      {Head() + "launcher\trelative.desktop\n", "line 4 names a place outside", "a relative one"},
      {Head() + "order\t2\n", "line 4 is not a line", "a second order"},
      // The entry's name is a key below the installed programs' one: only
      // a name of ours, never a path to another key.
      {Head() + "uninstall-entry\tPelgar-0123456789abcdef\\\\..\\\\..\\\\Run\n",
       "line 4 names a place outside", "an entry name that climbs to another key"},
      {Head() + "uninstall-entry\tSteam App 65540\n", "line 4 names a place outside",
       "another program's entry"},
      {Head() + "uninstall-entry\t\n", "line 4 names a place outside", "an empty name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto record = installer::ParseRecord(row.text, "/g/.pelgar/1/record.txt", false);
    ASSERT_FALSE(record.ok());
    EXPECT_NE(std::string(record.error().what())
                  .find("The record /g/.pelgar/1/record.txt cannot be used, nothing was changed: " +
                        std::string(row.said)),
              std::string::npos)
        << record.error().what();
  }
  // A last line cut short (the writer killed while writing it) is dropped.
  const auto cut = installer::ParseRecord(Head() + "new\ta\nfile\ta\t1", "r", false);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->lines.size(), 3u);
}

// A file put in place by an installation killed before it wrote the file's
// line is the installation's: its "new" line is enough to remove it.
TEST(RecordTest, AFileWithoutItsLineIsUndoneToo) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  WriteFile(game / "Data/own.txt", "the game's");
  WriteFile(game / "Data/Mod/half.txt", "whole, but not said so");
  WriteFile(game / ".pelgar/1/record.txt", Head() + "folder\tData/Mod\nnew\tData/Mod/half.txt\n");
  fs::create_directories(game / ".pelgar/1/kept");
  const auto plan = installer::PlanUninstall(game.string(), "", false);
  ASSERT_TRUE(plan.ok()) << plan.error().what();
  const installer::UninstallResult result = installer::Uninstall(*plan, false);
  EXPECT_FALSE(result.failed);
  EXPECT_FALSE(fs::exists(game / "Data/Mod")) << "the file and the folder it made";
  EXPECT_FALSE(fs::exists(game / ".pelgar")) << "the record with them";
  EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the game's");
}

// A file a program added, as the first Linux release wrote its time (on
// the C++ library's file clock, from 2174) and as it is written now: both
// are the installation's, and go.
TEST(RecordTest, AnAddedFileOfEitherClockIsUndone) {
  for (const std::int64_t clock_offset : {std::int64_t{0}, std::int64_t{6437664000} * 1000000000}) {
    SCOPED_TRACE(clock_offset);
    TempDir dir;
    const fs::path game = dir.path() / "game";
    WriteFile(game / "Data/own.txt", "the game's");
    WriteFile(game / "Data/added.txt", "a program's");
    struct stat st {};
    ASSERT_EQ(stat((game / "Data/added.txt").c_str(), &st), 0);
    const std::int64_t time =
        std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec - clock_offset;
    WriteFile(game / ".pelgar/1/record.txt",
              Head() + "added\tData/added.txt\t11\t" + std::to_string(time) + "\nfinished\n");
    fs::create_directories(game / ".pelgar/1/kept");
    const auto plan = installer::PlanUninstall(game.string(), "", false);
    ASSERT_TRUE(plan.ok()) << plan.error().what();
    const installer::UninstallResult result = installer::Uninstall(*plan, false);
    EXPECT_FALSE(result.failed);
    EXPECT_TRUE(result.told.empty()) << "not taken for a file changed since";
    EXPECT_FALSE(fs::exists(game / "Data/added.txt"));
    EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the game's");
  }
}

// In the windows (the launcher's "Uninstall"): the question says what will
// be removed and put back, No changes nothing, Yes shows the uninstall
// window, whose strip moves while the files go, then says what was done;
// in the user's language.
TEST(RecordTest, UninstallInTheWindowsAsksFirst) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  const auto prepare = [&] {
    WriteFile(game / "Data/own.txt", "the mod's");
    WriteFile(game / ".pelgar/1/kept/1", "the game's");
    WriteFile(game / "Data/Mod/new.txt", "new");
    WriteFile(game / ".pelgar/1/record.txt",
              Head() + "folder\tData/Mod\nnew\tData/Mod/new.txt\nkeep\tData/own.txt\t1\n");
  };
  const struct {
    ui::Answer answer;
    int language;
    int code;
    const char* question;
    const char* strip;   // at the end
    const char* result;  // "" : no second box, no window
  } rows[] = {
      {ui::Answer::No, 0, 3,
       "Uninstall Mod from {}? Files to be removed: 1, originals to be put back: 1.", "", ""},
      {ui::Answer::Yes, 1, 0, "Удалить Mod из {}? Будет удалено файлов: 1, возвращено исходных: 1.",
       "Удаление Mod", "Mod удалён из {}: удалено файлов: 1, возвращено исходных: 1."},
      {ui::Answer::Yes, 0, 0,
       "Uninstall Mod from {}? Files to be removed: 1, originals to be put back: 1.",
       "Uninstalling Mod", "Mod was uninstalled from {}: files removed: 1, originals put back: 1."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.question);
    prepare();
    ui::HeadlessBackend backend;
    backend.answers.push_back(row.answer);
    ui::Application app(backend);
    installer::UninstallOptions options;
    options.destination = game.string();
    options.ask = true;
    options.language = row.language;
    const std::optional<int> early = installer::UninstallInWindows(app, options);
    const auto with_folder = [&](std::string text) {
      return text.replace(text.find("{}"), 2, game.string());
    };
    ASSERT_GE(backend.boxes.size(), 1u);
    EXPECT_EQ(backend.boxes[0].text, with_folder(row.question));
    if (*row.result == '\0') {
      EXPECT_EQ(early, row.code);
      EXPECT_EQ(app.main_window(), nullptr) << "No: no window";
      EXPECT_EQ(backend.boxes.size(), 1u);
      EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the mod's") << "No: nothing changed";
      EXPECT_TRUE(fs::exists(game / ".pelgar/1/record.txt"));
      continue;
    }
    ASSERT_FALSE(early.has_value()) << "the window undoes it";
    ASSERT_NE(app.main_window(), nullptr);
    ui::Control& strip = (*app.main_window())["uninstall_progress"];
    EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the mod's") << "nothing before the window shows";
    app.Run();
    std::optional<int> code;
    try {
      backend.RunUntil([] { return false; }, 5000);
    } catch (const ui::ProcessEnded& ended) {
      code = ended.code;
    }
    EXPECT_EQ(code, row.code) << "the process ends once the result is told";
    EXPECT_EQ(os::ToUtf8(strip.text()), row.strip);
    EXPECT_EQ(strip.progress(), 1.0);
    EXPECT_FALSE(app.main_window()->visible()) << "the window goes before the result";
    ASSERT_EQ(backend.boxes.size(), 2u);
    EXPECT_EQ(backend.boxes[1].text, with_folder(row.result));
    EXPECT_EQ(ReadFile(game / "Data/own.txt"), "the game's");
    EXPECT_FALSE(fs::exists(game / "Data/Mod"));
  }
}

}  // namespace
