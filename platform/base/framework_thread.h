#pragma once
// Framework threads: a thread with a message loop, registered by numeric id in Init.
#include <memory>
#include <string>
#include <thread>

#include "platform/base/callback.h"
#include "platform/base/message_loop.h"

namespace nbase {

class Thread {
 public:
  explicit Thread(std::string name) : name_(std::move(name)) {}
  virtual ~Thread() = default;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class FrameworkThread : public Thread, public virtual SupportWeakCallback {
 public:
  enum class LoopType { kDefault, kUI };

  explicit FrameworkThread(std::string name);
  ~FrameworkThread() override;

  // Starts a new thread with a plain loop; returns once Init has run on it.
  bool Start();
  // Start in two halves, so that many threads start side by side rather than one after
  // another: StartAsync makes the thread, WaitUntilStarted returns once its Init has run. Until
  // that wait the thread's loop is not this object's to use (message_loop() is null).
  bool StartAsync();
  void WaitUntilStarted();
  // Runs Init, the loop until it quits, then Cleanup, all on the calling thread.
  void RunOnCurrentThreadWithLoop(LoopType type);
  // Lets queued tasks run, drops delayed ones not yet due, runs Cleanup on the thread, joins.
  void Stop();
  bool IsRunning() const { return loop_ != nullptr; }
  MessageLoop* message_loop() const { return loop_.get(); }

 protected:
  // Called on the thread after its loop exists and before it runs.
  virtual void Init() {}
  // Called on the thread after its loop has ended.
  virtual void Cleanup() {}

 private:
  void ThreadMain(LoopType type, std::shared_ptr<struct StartSignal> started);

  std::thread thread_;
  // Between StartAsync and WaitUntilStarted: how the thread says its loop exists.
  std::shared_ptr<struct StartSignal> starting_;
  // Created on the thread it serves, freed only after that thread is joined, so that a
  // Stop racing with the loop's own end never touches a freed loop.
  std::unique_ptr<MessageLoop> loop_;
};

}  // namespace nbase
