#pragma once
// The program's entry: start-up in a fixed order with each stage recorded, the UI thread run
// on the calling thread, then shutdown in reverse. Returns the process exit code: 2, before any
// window, when the service origin option (core/service_origin.h) is malformed.
#include <string>

namespace app {

int clientMain(int argc, char** argv);

// Hands one line of the browser engine's log to the program's log at once.
void cefLogSink(const std::string& text);

}  // namespace app
