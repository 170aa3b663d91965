// The window layer's error convention.
#include <gtest/gtest.h>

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

TEST(ErrorBox, DispatchReportsOneErrorStopsTheHandlerAndGoesOn) {
  ui::HeadlessBackend backend;
  ui::Application app(backend);
  app.SetTitle("Pelgar Installer");
  bool after_error = false;
  app.Dispatch([&] {
    throw os::Error(os::Native("File access denied"));
    after_error = true;  // never reached
  });
  ASSERT_EQ(backend.boxes.size(), 1U);
  EXPECT_EQ(backend.boxes[0].text, "File access denied.");
  EXPECT_EQ(backend.boxes[0].caption, "Pelgar Installer");
  EXPECT_EQ(backend.boxes[0].icon, ui::Icon::Error);
  EXPECT_EQ(backend.boxes[0].buttons, ui::Buttons::Ok);
  EXPECT_FALSE(after_error);

  bool ran = false;
  app.Dispatch([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(backend.boxes.size(), 1U);
}

}  // namespace
