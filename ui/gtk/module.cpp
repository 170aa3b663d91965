// The program's side of the GTK backend: the backend's library, built as
// pelgar-gtk.so and carried inside the program as bytes, so that the
// program stays one file and a run without windows never loads GTK (its
// libraries take longer to load than an unattended install takes to run).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "os/module.h"
#include "ui/gtk/backend.h"

// PELGAR_GTK_MODULE: the library's path, given by the build.
asm(".pushsection .rodata.pelgar_gtk_module, \"a\"\n"
    ".balign 64\n"
    ".globl pelgar_gtk_module_begin\n"
    ".hidden pelgar_gtk_module_begin\n"
    "pelgar_gtk_module_begin:\n"
    ".incbin \"" PELGAR_GTK_MODULE
    "\"\n"
    ".globl pelgar_gtk_module_end\n"
    ".hidden pelgar_gtk_module_end\n"
    "pelgar_gtk_module_end:\n"
    ".popsection\n");
extern "C" const char pelgar_gtk_module_begin[];
extern "C" const char pelgar_gtk_module_end[];

namespace ui {

std::unique_ptr<Backend> CreateGtkBackend() {
  const std::string_view image(
      pelgar_gtk_module_begin,
      static_cast<size_t>(pelgar_gtk_module_end - pelgar_gtk_module_begin));
  std::string why_not;
  void* library = os::OpenLibraryImage("pelgar-gtk.so", image, why_not);
  void* entry = library != nullptr ? os::LibrarySymbol(library, "PelgarCreateGtkBackend") : nullptr;
  if (entry == nullptr) {
    // No window can show this: GTK is what is missing.
    const std::string text = "Pelgar Installer: cannot open the windows (" + why_not + ").\n";
    std::fputs(text.c_str(), stderr);
    std::exit(1);
  }
  using Create = Backend* (*)();
  return std::unique_ptr<Backend>(reinterpret_cast<Create>(entry)());
}

}  // namespace ui
