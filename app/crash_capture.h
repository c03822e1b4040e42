#pragma once
// Evidence of a fatal fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the stack trace goes to
// the pending-crash record, then to a ".dmp" file named after the local time in the dump
// folder. The process then ends by the signal as it would have without the handler.
#include <filesystem>
#include <functional>
#include <string_view>

namespace app {

// Called inside the signal handler: it must be async-signal-safe.
using PendingCrashWriter = std::function<void(std::string_view trace)>;

// Installs the handler once per process; everything it needs is prepared here, so that the
// handler itself makes only async-signal-safe calls.
void installCrashCapture(const std::filesystem::path& dumpFolder, PendingCrashWriter writer);

// The dump file name for a time: yyyyMMddHHmmss, the milliseconds unpadded, ".dmp".
// Writes a terminated name into out (at least 32 bytes); async-signal-safe.
void formatDumpName(long long epochSeconds, long utcOffsetSeconds, int milliseconds, char* out);

}  // namespace app
