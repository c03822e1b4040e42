/*
 * Runs a worker thread beside the GTK loop and checks how the two affect each other through posted
 * closures. Thread 0 is the UI and thread 1 the worker, which must have started before anything is
 * posted to it. Atomics shared by reference hold the worker inside a task and let it go, so each
 * check falls at a known moment of that task.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "gtk_fixture.h"
#include "platform/base/framework_thread.h"
#include "tests/support/deadline.h"

namespace kit_gtk_test {
namespace {

class Worker : public nbase::FrameworkThread {
 public:
  Worker() : nbase::FrameworkThread("kit gtk worker") {}
  // Stopping here, not in the base destructor, lets the thread's end still reach this class's
  // Cleanup.
  ~Worker() override { Stop(); }

 protected:
  void Init() override { nbase::RegisterThread(1); }
  void Cleanup() override { nbase::UnregisterThread(); }
};

using WorkerTest = GtkKitTest;

// Returning FALSE lets the draw signal carry on to other handlers.
gboolean CountDraw(GtkWidget*, cairo_t*, gpointer counter) {
  ++*static_cast<int*>(counter);
  return FALSE;
}

TEST_F(WorkerTest, BusyWorkerDoesNotStopRepainting) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(form->gtk()->gtk_window()));
  int draws = 0;
  g_signal_connect_after(area, "draw", G_CALLBACK(CountDraw), &draws);

  Worker worker;
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> busy{false};
  std::atomic<bool> release{false};
  // Long work on the worker: it keeps its thread until the UI has shown frames meanwhile.
  nbase::PostTask(1, [&] {
    busy = true;
    const auto give_up = test_support::deadlineIn(std::chrono::seconds(10));
    while (!release && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    busy = false;
  });
  ASSERT_TRUE(RunUntil([&] { return busy.load(); }));
  // Counted only once the worker is known to be busy, so earlier frames don't help the test pass.
  const int before = draws;
  nbase::PostRepeatedTask(0, form->ToWeakCallback([form] { form->Invalidate(form->GetClientRect()); }),
                          std::chrono::milliseconds(16));
  EXPECT_TRUE(RunUntil([&] { return draws >= before + 10; }));
  // The worker also gives up after ten seconds; this tells frames drawn during its work from
  // frames drawn after that.
  EXPECT_TRUE(busy.load()) << "the frames came while the worker was still busy";
  release = true;
  ASSERT_TRUE(RunUntil([&] { return !busy.load(); }));
}

// The first task blocks the worker, so the weak closure is still queued when the window dies. The
// last task runs behind it, so once worker_done is set the closure has had its turn and ran shows
// whether it was dropped.
TEST_F(WorkerTest, ClosureQueuedElsewhereIsDroppedWhenItsWindowCloses) {
  auto destroyed = std::make_shared<bool>(false);
  TestForm* form = OpenForm({60, 60, 380, 260}, destroyed);
  Worker worker;
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> gate{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> worker_done{false};
  nbase::PostTask(1, [&] {
    while (!gate) std::this_thread::yield();
  });
  nbase::PostTask(1, form->ToWeakCallback([&ran] { ran = true; }));
  nbase::PostTask(1, [&] { worker_done = true; });

  form->Close();
  ASSERT_TRUE(RunUntil([&] { return *destroyed; }));
  gate = true;
  ASSERT_TRUE(RunUntil([&] { return worker_done.load(); }));
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace kit_gtk_test
