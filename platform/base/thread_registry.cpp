#include "platform/base/thread_registry.h"

#include <mutex>
#include <unordered_map>

#include "platform/base/message_loop.h"

namespace nbase {
namespace {
// Posting happens under the registry lock, so once UnregisterThread returns no other thread
// can still be handing a task to that loop.
struct Registry {
  std::mutex lock;
  std::unordered_map<int, MessageLoop*> loops;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

thread_local int tls_thread_id = -1;
}  // namespace

bool RegisterThread(int id) {
  MessageLoop* loop = MessageLoop::current();
  if (!loop || tls_thread_id != -1) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.loops.emplace(id, loop).second) return false;
  tls_thread_id = id;
  return true;
}

void UnregisterThread() {
  if (tls_thread_id == -1) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.loops.erase(tls_thread_id);
  tls_thread_id = -1;
}

int CurrentThreadId() { return tls_thread_id; }

bool PostTask(int id, Closure task) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  it->second->PostTask(std::move(task));
  return true;
}

bool PostDelayedTask(int id, Closure task, TimeDelta delay) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  it->second->PostDelayedTask(std::move(task), delay);
  return true;
}

namespace internal {
namespace {
struct Repeating {
  std::function<bool()> run_and_continue;
  TimeDelta delay;
};

void RunRepeating(std::shared_ptr<Repeating> repeating) {
  if (!repeating->run_and_continue()) return;
  // The next run goes onto the loop that ran this one: repeated work stays on its thread.
  if (MessageLoop* loop = MessageLoop::current()) {
    const TimeDelta delay = repeating->delay;
    loop->PostDelayedTask([repeating = std::move(repeating)] { RunRepeating(repeating); }, delay);
  }
}
}  // namespace

bool PostRepeating(int id, std::function<bool()> run_and_continue, TimeDelta delay) {
  auto repeating = std::make_shared<Repeating>(Repeating{std::move(run_and_continue), delay});
  return PostDelayedTask(id, [repeating] { RunRepeating(repeating); }, delay);
}
}  // namespace internal

}  // namespace nbase
