// Every test program prints its stack when it crashes, so that a crash seen once in a long run
// can be followed: the frames go to standard error, which ctest keeps, as offsets into the
// program and its libraries (addr2line -e PROGRAM OFFSET names the line). The sanitizers print
// their own, symbolised, and keep their handlers.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

void onCrash(int signal) {
  static const char kHeader[] = "\n*** the test program crashed; its stack:\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kHeader, sizeof(kHeader) - 1);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  // The handler was reset on entry: the signal now ends the program as it would have.
  ::raise(signal);
}

struct CrashTrace {
  CrashTrace() {
    // backtrace() loads its unwinder on first use, which a signal handler must not do.
    void* warm[1];
    backtrace(warm, 1);
    // A stack of its own, for a crash that is the stack running out.
    static char stack[64 * 1024];
    stack_t own{};
    own.ss_sp = stack;
    own.ss_size = sizeof(stack);
    sigaltstack(&own, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
  }
} crashTrace;

#endif

}  // namespace
