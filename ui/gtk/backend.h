// The GTK window backend: the real program on Linux.
#pragma once

#include <memory>

#include "ui/ui.h"

namespace ui {

// Initialises GTK and applies the skin.  Exits the process with a message
// when there is no display to open.
std::unique_ptr<Backend> CreateGtkBackend();

}  // namespace ui
