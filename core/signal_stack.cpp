/*
 * Registers a heap buffer as the calling thread's alternate signal stack on the first call in that
 * thread, and unregisters it when the thread ends.
 */
#include "core/signal_stack.h"

#include <signal.h>

#include <memory>

namespace utils {
namespace {

constexpr std::size_t kStackBytes = 64 * 1024;

// Disabled before it is freed, so that no signal lands on released memory.
class ThreadSignalStack {
 public:
  ThreadSignalStack() {
    stack_t current{};
    // A stack set up by someone else is kept; memory_ then stays null, which tells the destructor
    // that it has nothing of its own to switch off.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    memory_ = std::make_unique<char[]>(kStackBytes);
    stack_t alternate{};
    alternate.ss_sp = memory_.get();
    alternate.ss_size = kStackBytes;
    if (::sigaltstack(&alternate, nullptr) != 0) memory_.reset();
  }
  ~ThreadSignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
};

}  // namespace

void ensureSignalStack() { static thread_local ThreadSignalStack stack; }

}  // namespace utils
