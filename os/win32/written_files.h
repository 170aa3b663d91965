// The files os::NewFile has open for writing, known to the console's
// control handler (os/win32/workspace.cpp): it closes them before it removes
// the temporary they are in, since Windows removes no folder that holds an
// open file.
#pragma once

#include <windows.h>

namespace os::win32 {

void RegisterWritten(HANDLE file);
// Closes the file unless the handler closed it already; false when closing
// failed.
bool CloseWritten(HANDLE file);
// Closes every file still open; none is opened or closed after it.
void CloseAllWritten();

}  // namespace os::win32
