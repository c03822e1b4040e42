#include "app/crash_capture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/win/atomic_file.h"

namespace app {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 128;
constexpr size_t kAltStackBytes = 64 * 1024;

// Everything the handler touches is prepared at install time; the handler itself only reads
// it, fills the frames and makes async-signal-safe calls.
struct CrashState {
  char dumpFolder[4096] = {};
  long utcOffsetSeconds = 0;
  int traceReadFd = -1;
  int traceWriteFd = -1;
  void* frames[kMaxFrames] = {};
  int frameCount = 0;
  char trace[32 * 1024] = {};
  char dump[33 * 1024] = {};
  PendingCrashWriter writer;
};

CrashState g_state;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_handling{false};

// Appends text to out at *at, keeping room for the terminator.
void append(char* out, size_t size, size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < size) out[(*at)++] = *text++;
  out[*at] = '\0';
}

void appendNumber(char* out, size_t size, size_t* at, unsigned long long value, int width, int base = 10) {
  char digits[32];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && n < 31);
  while (n < width && n < 31) digits[n++] = '0';
  char text[33];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  append(out, size, at, text);
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// The symbolised trace, one frame per line, read back through a pipe so that nothing is
// allocated. Empty when the pipe is missing.
size_t traceText(void* const* frames, int count, char* out, size_t size) {
  if (g_state.traceReadFd < 0) return 0;
  backtrace_symbols_fd(frames, count, g_state.traceWriteFd);
  size_t length = 0;
  while (length < size) {
    const ssize_t got = ::read(g_state.traceReadFd, out + length, size - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
  }
  return length;
}

// The dump holds the signal line and the trace the pending record got. It is written whole or
// not at all: a dump cut short by a full disk would read as a crash without its cause.
void writeDump(int sig, const siginfo_t* info, size_t traceLength) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[32];
  formatDumpName(now.tv_sec, g_state.utcOffsetSeconds, static_cast<int>(now.tv_nsec / 1000000), name);
  char path[sizeof(g_state.dumpFolder) + 40];
  size_t at = 0;
  append(path, sizeof(path), &at, g_state.dumpFolder);
  append(path, sizeof(path), &at, "/");
  append(path, sizeof(path), &at, name);
  ::mkdir(g_state.dumpFolder, 0700);
  char* dump = g_state.dump;
  const size_t size = sizeof(g_state.dump);
  at = 0;
  append(dump, size, &at, "signal=");
  appendNumber(dump, size, &at, static_cast<unsigned>(sig), 0);
  append(dump, size, &at, " ");
  append(dump, size, &at, signalName(sig));
  append(dump, size, &at, " code=");
  const int code = info ? info->si_code : 0;
  if (code < 0) append(dump, size, &at, "-");
  appendNumber(dump, size, &at, static_cast<unsigned>(code < 0 ? -code : code), 0);
  append(dump, size, &at, " address=0x");
  appendNumber(dump, size, &at, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 0, 16);
  append(dump, size, &at, "\n");
  for (size_t i = 0; i < traceLength && at + 1 < size; ++i) dump[at++] = g_state.trace[i];
  writeFileAtomicallyRaw(path, dump, at, 0600, nullptr);
}

void onFault(int sig, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (g_handling.exchange(true)) {
    // Another thread is writing the evidence; the process ends when it is done.
    while (true) ::pause();
  }
  g_state.frameCount = backtrace(g_state.frames, kMaxFrames);
  // The pending record first, so that it exists even when the dump cannot be written.
  const int skip = g_state.frameCount > 1 ? 1 : 0;
  const size_t length = traceText(g_state.frames + skip, g_state.frameCount - skip, g_state.trace,
                                  sizeof(g_state.trace));
  if (g_state.writer) g_state.writer(std::string_view(g_state.trace, length));
  writeDump(sig, info, length);
  errno = savedErrno;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installAltStack() {
  static char* stack = new char[kAltStackBytes];
  stack_t alt{};
  alt.ss_sp = stack;
  alt.ss_size = kAltStackBytes;
  ::sigaltstack(&alt, nullptr);
}

}  // namespace

void formatDumpName(long long epochSeconds, long utcOffsetSeconds, int milliseconds, char* out) {
  const long long local = epochSeconds + utcOffsetSeconds;
  long long days = local / 86400;
  long long secondOfDay = local % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);

  size_t at = 0;
  const size_t size = 32;
  appendNumber(out, size, &at, static_cast<unsigned long long>(year), 4);
  appendNumber(out, size, &at, month, 2);
  appendNumber(out, size, &at, day, 2);
  appendNumber(out, size, &at, static_cast<unsigned long long>(secondOfDay / 3600), 2);
  appendNumber(out, size, &at, static_cast<unsigned long long>(secondOfDay / 60 % 60), 2);
  appendNumber(out, size, &at, static_cast<unsigned long long>(secondOfDay % 60), 2);
  appendNumber(out, size, &at, static_cast<unsigned>(milliseconds), 0);
  append(out, size, &at, ".dmp");
}

void installCrashCapture(const std::filesystem::path& dumpFolder, PendingCrashWriter writer) {
  if (g_installed.exchange(true)) return;
  const std::string folder = dumpFolder.string();
  std::strncpy(g_state.dumpFolder, folder.c_str(), sizeof(g_state.dumpFolder) - 1);
  const size_t length = std::strlen(g_state.dumpFolder);
  if (length > 1 && g_state.dumpFolder[length - 1] == '/') g_state.dumpFolder[length - 1] = '\0';

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_state.utcOffsetSeconds = local.tm_gmtoff;
  g_state.writer = std::move(writer);

  // Non-blocking both ways: a trace longer than the pipe holds is cut, never waited on.
  int trace[2];
  if (::pipe2(trace, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_state.traceReadFd = trace[0];
    g_state.traceWriteFd = trace[1];
  }
  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* warmUp[4];
  backtrace(warmUp, 4);
  installAltStack();

  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace app
