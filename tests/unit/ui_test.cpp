// The window layer's error convention.
#include <gtest/gtest.h>

#include <vector>

#include "os/error.h"
#include "ui/headless/backend.h"

namespace {

// The last byte decides: a stop is added only when it is above '.' (0x2E). Comma, quote and
// bracket (0x2C, 0x22, 0x29) lie below and stay, while '/' (0x2F) is just above and gets one. A
// Cyrillic letter ends in a UTF-8 byte of 0x80 or more, so the comparison has to treat bytes as
// unsigned. An empty message has no last byte and stays empty.
TEST(ErrorBox, AppendsAFullStopOnlyAfterCharactersSortingAfterIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Disk full", "Disk full."},
      {"Unable to write to /p/Pelgar.ini", "Unable to write to /p/Pelgar.ini."},
      {"Ends with a stop.", "Ends with a stop."},
      {"Ends with a comma,", "Ends with a comma,"},
      {"Ends with a quote\"", "Ends with a quote\""},
      {"Ends with a bracket)", "Ends with a bracket)"},
      {"Ends with a slash/", "Ends with a slash/."},
      {"Код 5", "Код 5."},
      {"Ошибка", "Ошибка."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::ErrorBoxText(os::Utf8(c.message)).bytes, c.shown) << c.message;
  }
}

// One error box per error a handler returns, with the error icon and the
// application's title; the handler stopped where it failed; the next event
// is handled as usual, and one that succeeds shows nothing.
TEST(ErrorBox, DispatchReportsTheErrorAHandlerReturnsAndGoesOn) {
  const struct {
    os::Text message;
    const char* shown;
  } cases[] = {
      {os::Native("File access denied"), "File access denied."},
      {os::Utf8("Ошибка установки: код 2"), "Ошибка установки: код 2."},
  };
  for (const auto& c : cases) {
    // A new backend per case starts with no boxes, so the counts below belong to this case alone.
    ui::HeadlessBackend backend;
    ui::Application app(backend);
    app.SetTitle("Pelgar Installer");
    std::vector<int> steps;
    const auto fails_when = [&](bool fail) {
      return fail ? os::Status(os::Error(c.message)) : os::Status();
    };
    app.Dispatch([&] {
      steps.push_back(1);
      // The push above makes steps non-empty, so this always returns the error and 2 is never
      // recorded.
      if (os::Status status = fails_when(!steps.empty()); !status) return status;
      steps.push_back(2);
      return os::Status();
    });
    EXPECT_EQ(steps, std::vector<int>{1}) << c.shown;
    ASSERT_EQ(backend.boxes.size(), 1U) << c.shown;
    EXPECT_EQ(backend.boxes[0].text, c.shown);
    EXPECT_EQ(backend.boxes[0].caption, "Pelgar Installer");
    EXPECT_EQ(backend.boxes[0].icon, ui::Icon::Error);
    EXPECT_EQ(backend.boxes[0].buttons, ui::Buttons::Ok);

    app.Dispatch([&] {
      steps.push_back(3);
      // steps holds {1, 3} by now, so the condition is false and the handler succeeds.
      return fails_when(steps.empty());
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 3})) << c.shown;
    EXPECT_EQ(backend.boxes.size(), 1U) << c.shown;
  }
}

}  // namespace
