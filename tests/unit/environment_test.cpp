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

}  // namespace
