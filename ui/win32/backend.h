// The Win32 window backend: the real program on Windows.
#pragma once

#include <memory>

#include "ui/ui.h"

namespace ui {

// Initialises COM (OLE, for the web browser control and the shell's
// objects) and the common controls for the calling thread.
std::unique_ptr<Backend> CreateWin32Backend();

}  // namespace ui
