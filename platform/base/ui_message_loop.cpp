/*
 * Runs the task queue from inside the GLib main loop. Around each poll GLib asks ReadyOrTimeout,
 * through Prepare and Check, whether a task is due or how long to sleep, and on a yes Dispatch
 * calls RunReadyTasks. ReadyOrTimeout also reads the quit flags and stops the main loop, so a quit
 * takes effect when the source is next asked.
 */
#include <glib.h>

#include <string>
#include <utility>

#include "platform/base/message_loop.h"
#include "platform/base/task_schedule.h"

namespace nbase {

// Posted closures run from a GLib source on the default main context, the one GTK dispatches
// its events from, so windows and closures share one thread and one loop.
struct UIMessageLoop::GLibParts {
  // GLib allocates this whole struct but knows only its GSource, which must stay the first member
  // for the casts back to Source to hold.
  struct Source {
    GSource base;
    UIMessageLoop* owner;
  };

  GMainLoop* loop = nullptr;
  GSource* source = nullptr;

  static gboolean Prepare(GSource* source, gint* timeout) {
    auto* self = reinterpret_cast<Source*>(source)->owner;
    return self->ReadyOrTimeout(timeout);
  }
  static gboolean Check(GSource* source) {
    auto* self = reinterpret_cast<Source*>(source)->owner;
    gint unused = -1;
    return self->ReadyOrTimeout(&unused);
  }
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->owner->RunReadyTasks();
    return G_SOURCE_CONTINUE;
  }
};

namespace {
GSourceFuncs g_source_funcs = {UIMessageLoop::GLibParts::Prepare, UIMessageLoop::GLibParts::Check,
                               UIMessageLoop::GLibParts::Dispatch, nullptr, nullptr, nullptr};
}

UIMessageLoop::UIMessageLoop() : glib_(std::make_unique<GLibParts>()) {
  glib_->loop = g_main_loop_new(nullptr, FALSE);
  glib_->source = g_source_new(&g_source_funcs, sizeof(GLibParts::Source));
  reinterpret_cast<GLibParts::Source*>(glib_->source)->owner = this;
  g_source_attach(glib_->source, nullptr);
}

UIMessageLoop::~UIMessageLoop() {
  g_source_destroy(glib_->source);
  g_source_unref(glib_->source);
  g_main_loop_unref(glib_->loop);
}

// The order decides how the loop ends: quit wins over waiting tasks, while quit_when_idle counts
// only when nothing is due now; tasks due later do not hold the loop.
int UIMessageLoop::ReadyOrTimeout(int* timeout_ms) {
  TaskSchedule& s = schedule();
  std::lock_guard<std::mutex> guard(s.lock);
  const TimeTicks now = GetClock().Now();
  if (s.quit) {
    g_main_loop_quit(glib_->loop);
    *timeout_ms = -1;
    return FALSE;
  }
  if (s.HasReadyLocked(now)) {
    *timeout_ms = 0;
    return TRUE;
  }
  if (s.quit_when_idle) {
    g_main_loop_quit(glib_->loop);
    *timeout_ms = -1;
    return FALSE;
  }
  if (auto due = s.NextDueLocked()) {
    // Rounded up, so 0.4 ms left sleeps 1 ms instead of polling with 0 until the time comes. The
    // cap of 1 << 30 ms, about 12 days, fits an int, and the wait is worked out anew afterwards.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    *timeout_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
  } else {
    *timeout_ms = -1;
  }
  return FALSE;
}

void UIMessageLoop::RunReadyTasks() {
  TaskSchedule& s = schedule();
  // Run only what was ready on entry, so window events interleave with a stream of posts.
  size_t budget;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    budget = s.ReadyCountLocked(GetClock().Now());
  }
  while (budget-- > 0) {
    std::optional<PendingTask> task;
    {
      // The lock is let go before the task runs, because a task may post to this same queue.
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.quit) return;
      task = s.TakeReadyLocked(GetClock().Now());
    }
    if (!task) return;
    const auto begin = std::chrono::steady_clock::now();
    RunTask(*task);
    const auto took = std::chrono::steady_clock::now() - begin;
    if (took > longest_.took) {
      longest_.took = took;
      longest_.from = std::string(task->from.file_name()) + ":" + std::to_string(task->from.line());
    }
  }
}

UIMessageLoop::LongestTask UIMessageLoop::TakeLongestTask() { return std::exchange(longest_, LongestTask()); }

void UIMessageLoop::DoRun() { g_main_loop_run(glib_->loop); }

// The null context is the default one, where the source is attached; its poll returns and Prepare
// is asked again.
void UIMessageLoop::DoWakeup() { g_main_context_wakeup(nullptr); }

}  // namespace nbase
