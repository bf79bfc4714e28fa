#pragma once

#include "host/windows/win32_api.h"

namespace corvane::windows_host {

// The whole run of the program from its entry point to its exit code: console, COM,
// the main window with the engine's view, and the message loop until it is closed.
int runHost(Win32Api &api);

} // namespace corvane::windows_host
