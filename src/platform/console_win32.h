// The Windows console's control handler, named so that tests can hand it the events that Wine
// cannot raise (GenerateConsoleCtrlEvent makes only Ctrl-C and Ctrl-Break).
#pragma once

#include "platform/win32.h"

namespace zds {

// Runs the hooks of call_before_interrupt for every event that ends the process: Ctrl-C,
// Ctrl-Break, the console window closing, the user logging off and the system shutting down.
// Returns FALSE, so that the system's default handler then ends the process as it would have.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace zds
