#pragma once
// A stack overflow cannot run its signal handler on the stack that overflowed: the handler
// needs an alternate signal stack, and each thread has its own. Every thread the program
// starts calls this first, so that a fault on any of them still leaves a crash record.

namespace utils {

// Gives the calling thread an alternate signal stack unless it has one; the stack is released
// when the thread ends. Cheap to call again.
void ensureSignalStack();

}  // namespace utils
