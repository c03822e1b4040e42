#include "platform/base/thread_registry.h"

#include <algorithm>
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

bool PostTask(int id, Closure task, const Location& from) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  it->second->PostTask(std::move(task), from);
  return true;
}

bool PostDelayedTask(int id, Closure task, TimeDelta delay, const Location& from) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.loops.find(id);
  if (it == r.loops.end()) return false;
  it->second->PostDelayedTask(std::move(task), delay, from);
  return true;
}

namespace internal {
namespace {
struct Repeating {
  std::function<bool()> run_and_continue;
  TimeDelta delay;
  TimeTicks due;
  Location from;
};

void RunRepeating(std::shared_ptr<Repeating> repeating) {
  if (!repeating->run_and_continue()) return;
  // The next run keeps the rhythm of the first: it is due one period after this one was, not
  // after this one finished, so slow runs and moves of the clock cause no drift. A thread that
  // fell behind by several periods catches up with one run, not a burst.
  MessageLoop* loop = MessageLoop::current();
  if (!loop) return;
  const TimeTicks now = GetClock().Now();
  repeating->due = std::max(repeating->due + repeating->delay, now);
  const TimeDelta delay = std::chrono::duration_cast<TimeDelta>(repeating->due - now);
  const Location from = repeating->from;
  loop->PostDelayedTask([repeating = std::move(repeating)] { RunRepeating(repeating); }, delay, from);
}
}  // namespace

bool PostRepeating(int id, std::function<bool()> run_and_continue, TimeDelta delay, const Location& from) {
  auto repeating =
      std::make_shared<Repeating>(Repeating{std::move(run_and_continue), delay, GetClock().Now() + delay, from});
  return PostDelayedTask(id, [repeating] { RunRepeating(repeating); }, delay, from);
}
}  // namespace internal

}  // namespace nbase
