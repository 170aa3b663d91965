// The installer's own cost for the installation sequence: Install with three
// containers and the registry step, all programs that end at once, against
// the same four programs started back to back by a shell script.  Prints one
// line per run: installer ms, shell ms.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/Startup.h"
#include "os/desktop.h"
#include "os/module.h"
#include "ui/headless/backend.h"

namespace fs = std::filesystem;

namespace {

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  char pattern[] = "/tmp/pelgar-bench-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  for (const char* name :
       {"main_container.exe", "data_container.exe", "russian_container.exe", "reg"}) {
    fs::copy_file("/bin/true", dir / name);
  }
  std::ofstream(dir / "Pelgar.reg") << "REGEDIT4\n";
  std::ofstream(dir / "Pelgar.ini") << "[main]\nfname=Bench\nitype=simple\n";
  std::ofstream(dir / "steps.sh")
      << "./main_container.exe e -o\"$1\" -y\n./data_container.exe e -o\"$1\" -y\n"
         "./russian_container.exe e -o\"$1\" -y\n./reg import Pelgar.reg\n";
  fs::current_path(dir);
  os::OverrideExecutablePath((dir / "Pelgar").string());
  os::OverrideDesktop({[] { return std::nullopt; }, [](const std::string&) {}});

  for (int i = 0; i < runs; ++i) {
    ui::HeadlessBackend backend;
    ui::Application app(backend);
    app::Program program(app);
    app.Run();
    program.language_window.ok_button.Click();
    backend.folders.push_back(dir.string());
    program.installer_window.browse_button.Click();
    program.installer_window.russian_option.UserSetChecked(true);
    const auto start = std::chrono::steady_clock::now();
    program.installer_window.install_button.Click();
    backend.RunUntil([&] { return !program.installer_window.installing(); });
    const auto installer = std::chrono::steady_clock::now() - start;
    if (!backend.boxes.empty()) return 1;

    const auto shell_start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "steps.sh", (dir / "Bench").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
    const auto shell = std::chrono::steady_clock::now() - shell_start;
    std::printf("%.3f %.3f\n", Ms(installer), Ms(shell));
    fs::remove_all(dir / "Bench");
  }
  fs::remove_all(dir);
  return 0;
}
