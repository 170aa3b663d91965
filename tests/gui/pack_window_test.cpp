// A package made by pelgar-pack, installed through the real installer
// window: language, Browse, Install, Finish, as a player does it; the
// installer extracts the containers itself.  Runs under
// tools/with-display.sh like the other window tests.
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace {

using namespace gui_testing;  // NOLINT(google-build-using-namespace)

TEST_F(WindowTest, PackedPackageInstallsThroughTheInstallButton) {
  const fs::path content = Dir() / "content";
  ASSERT_EQ(
      RunCommand({"python3", PELGAR_SOURCE_DIR "/tests/pack/content.py", content.string()}).status,
      0);
  const fs::path package = Dir() / "package";
  const Command packed =
      RunCommand({PELGAR_PACK, package.string(), "--name", "Test Mod", "--type", "simple", "--main",
                  (content / "main").string(), "--data", (content / "data").string(), "--for",
                  "linux", "--linux-installer", PELGAR_BINARY});
  ASSERT_EQ(packed.status, 0) << packed.out;
  // The program runs in the fixture's folder: the package goes there.
  CopyPackage(package);

  OpenInstaller();
  const fs::path target = Dir() / "target";
  fs::create_directories(target);
  Browse(target);
  ASSERT_TRUE(WaitFor([&] {
    nodes_ = Snapshot(pid_);
    const Node* install = Find(nodes_, "InstallerWindow", "install_button");
    return install != nullptr && install->enabled;
  }));
  Click(*Find(nodes_, "InstallerWindow", "install_button"));
  ASSERT_TRUE(WaitFor(
      [&] {
        nodes_ = Snapshot(pid_);
        const Node* b = Find(nodes_, "InstallerWindow", "exit_button");
        return b != nullptr && b->name == "Finish";
      },
      30000));

  const Command same = RunCommand({"python3", PELGAR_SOURCE_DIR "/tests/pack/compare.py",
                                   (target / "Test Mod").string(), (content / "main").string(),
                                   (content / "data").string()});
  EXPECT_EQ(same.status, 0) << same.out;
}

}  // namespace
