// The window layer's error convention.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "os/error.h"
#include "ui/headless/backend.h"

namespace {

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

// Fails when asked to, as a system call would: the compiler cannot know.
void FailIf(bool fail, bool system_error) {
  if (fail && system_error) throw os::Error(os::Native("File access denied"));
  if (fail) throw std::runtime_error("std::bad_alloc");
}

// One error box per error, whatever the handler raised, with the error icon
// and the application's title; the handler ran once and stopped at the
// error; the next event is handled as usual.
TEST(ErrorBox, DispatchReportsOneErrorStopsTheHandlerAndGoesOn) {
  const struct {
    const char* name;
    bool system_error;
    const char* shown;
  } cases[] = {
      {"system error", true, "File access denied."},
      {"other exception", false, "std::bad_alloc."},
  };
  for (const auto& c : cases) {
    ui::HeadlessBackend backend;
    ui::Application app(backend);
    app.SetTitle("Pelgar Installer");
    std::vector<int> steps;
    app.Dispatch([&] {
      steps.push_back(1);
      FailIf(!steps.empty(), c.system_error);
      steps.push_back(2);
    });
    EXPECT_EQ(steps, std::vector<int>{1}) << c.name;
    ASSERT_EQ(backend.boxes.size(), 1U) << c.name;
    EXPECT_EQ(backend.boxes[0].text, c.shown) << c.name;
    EXPECT_EQ(backend.boxes[0].caption, "Pelgar Installer") << c.name;
    EXPECT_EQ(backend.boxes[0].icon, ui::Icon::Error) << c.name;
    EXPECT_EQ(backend.boxes[0].buttons, ui::Buttons::Ok) << c.name;

    app.Dispatch([&] {
      steps.push_back(3);
      FailIf(steps.empty(), c.system_error);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 3})) << c.name;
    EXPECT_EQ(backend.boxes.size(), 1U) << c.name;
  }
}

}  // namespace
