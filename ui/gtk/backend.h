// The GTK window backend: the real program on Linux.
//
// The backend and the toolkit are a library carried inside the program
// (ui/gtk/module.cpp), opened only when windows are wanted: the unattended
// mode never loads GTK or the web engine.
#pragma once

#include <memory>

#include "ui/ui.h"

namespace ui {

// Opens the backend's library, initialises GTK and applies the skin.  Exits
// the process with a message when the library cannot be opened (GTK is not
// installed) or there is no display to open.
std::unique_ptr<Backend> CreateGtkBackend();

}  // namespace ui
