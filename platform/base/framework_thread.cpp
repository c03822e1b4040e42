/*
 * Runs a message loop on a new thread or on the caller's. A new thread creates its loop, runs Init
 * and hands the loop over through a shared signal; the waiting starter takes ownership, and the
 * thread goes on with a raw pointer. Stop asks the loop to quit, joins, then frees it, in that
 * order.
 */
#include "platform/base/framework_thread.h"

#include <condition_variable>
#include <mutex>

namespace nbase {

struct StartSignal {
  std::mutex lock;
  std::condition_variable done;
  bool started = false;
  std::unique_ptr<MessageLoop> loop;
};

namespace {
std::unique_ptr<MessageLoop> MakeLoop(FrameworkThread::LoopType type) {
  if (type == FrameworkThread::LoopType::kUI) return std::make_unique<UIMessageLoop>();
  return std::make_unique<MessageLoop>();
}
}  // namespace

FrameworkThread::FrameworkThread(std::string name) : Thread(std::move(name)) {}

// Derived threads stop themselves in their own destructors, while their Cleanup still exists;
// this is the last resort for a thread nobody stopped.
FrameworkThread::~FrameworkThread() { Stop(); }

bool FrameworkThread::Start() {
  if (!StartAsync()) return false;
  WaitUntilStarted();
  return true;
}

bool FrameworkThread::StartAsync() {
  // After Stop both are gone, so the object can be started again.
  if (thread_.joinable() || loop_) return false;
  starting_ = std::make_shared<StartSignal>();
  thread_ = std::thread(&FrameworkThread::ThreadMain, this, LoopType::kDefault, starting_);
  return true;
}

void FrameworkThread::WaitUntilStarted() {
  if (!starting_) return;
  std::unique_lock<std::mutex> lock(starting_->lock);
  starting_->done.wait(lock, [this] { return starting_->started; });
  loop_ = std::move(starting_->loop);
  lock.unlock();
  // The thread holds its own reference, so the signal survives this reset even while the thread is
  // still leaving its locked block.
  starting_.reset();
}

void FrameworkThread::ThreadMain(LoopType type, std::shared_ptr<StartSignal> signal) {
  std::unique_ptr<MessageLoop> owned = MakeLoop(type);
  MessageLoop* loop = owned.get();
  Init();
  {
    std::lock_guard<std::mutex> guard(signal->lock);
    signal->loop = std::move(owned);
    signal->started = true;
    signal->done.notify_all();
  }
  loop->Run();
  Cleanup();
}

void FrameworkThread::RunOnCurrentThreadWithLoop(LoopType type) {
  loop_ = MakeLoop(type);
  Init();
  loop_->Run();
  Cleanup();
  loop_.reset();
}

void FrameworkThread::Stop() {
  if (!thread_.joinable()) return;
  // After a bare StartAsync the loop still sits in the signal, so it must be fetched before it can
  // be told to quit.
  WaitUntilStarted();
  loop_->QuitWhenIdle();
  thread_.join();
  loop_.reset();
}

}  // namespace nbase
