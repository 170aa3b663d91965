// The settings the Linux program gives GTK and the web engine itself, and
// the user's own values, which it keeps.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ui/gtk/environment.h"

namespace {

std::string Applied(const std::map<std::string, std::string>& user) {
  const auto left = ui::SettingsLeftToUs(ui::ProgramEnvironment(), [&](const char* name) {
    const auto it = user.find(name);
    return it == user.end() ? nullptr : it->second.c_str();
  });
  std::string applied;
  for (const auto& s : left) applied += std::string(s.name) + "=" + std::string(s.value) + ";";
  return applied;
}

TEST(ProgramEnvironment, SetsWhatTheUserLeftUnsetAndKeepsTheUsersValues) {
  const struct {
    std::map<std::string, std::string> user;
    std::string applied;
  } cases[] = {
      {{}, "GDK_GL=disable;WEBKIT_DISABLE_COMPOSITING_MODE=1;"},
      {{{"HOME", "/home/u"}}, "GDK_GL=disable;WEBKIT_DISABLE_COMPOSITING_MODE=1;"},
      {{{"GDK_GL", "always"}}, "WEBKIT_DISABLE_COMPOSITING_MODE=1;"},
      {{{"GDK_GL", ""}}, "WEBKIT_DISABLE_COMPOSITING_MODE=1;"},  // set, if empty
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, "GDK_GL=disable;"},
      {{{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, ""},
  };
  for (const auto& c : cases) {
    std::string user;
    for (const auto& [name, value] : c.user) user += name + "=" + value + ";";
    EXPECT_EQ(Applied(c.user), c.applied) << user;
  }
}

// The installer's own process goes without a GL driver only while GL is off
// for GTK and the engine, and only when the user chose no EGL drivers.
TEST(ProgramEnvironment, GoesWithoutGlDriverOnlyWithGlOffAndNoDriversOfTheUsers) {
  const std::map<std::string, std::string> off = {{"GDK_GL", "disable"},
                                                  {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
  const struct {
    std::map<std::string, std::string> changes;  // to `off`; "-" unsets
    bool without;
  } cases[] = {
      {{}, true},
      {{{"HOME", "/home/u"}}, true},
      {{{"GDK_GL", "-"}}, false},
      {{{"GDK_GL", ""}}, false},
      {{{"GDK_GL", "always"}}, false},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "-"}}, false},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, false},
      {{{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}}, true},  // set: off, as the engine reads it
      {{{"__EGL_VENDOR_LIBRARY_FILENAMES", "/etc/mesa.json"}}, false},
      {{{"__EGL_VENDOR_LIBRARY_FILENAMES", ""}}, false},
      {{{"__EGL_VENDOR_LIBRARY_DIRS", "/etc/egl"}}, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = off;
    std::string changes;
    for (const auto& [name, value] : c.changes) {
      if (value == "-") {
        env.erase(name);
      } else {
        env[name] = value;
      }
      changes += name + "=" + value + ";";
    }
    EXPECT_EQ(ui::GoesWithoutGlDriver([&](const char* name) {
                const auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
              }),
              c.without)
        << changes;
  }
}

}  // namespace
