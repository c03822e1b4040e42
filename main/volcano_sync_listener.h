#pragma once
// The engine's event-sync listener of the main window. Its calls come on the engine's threads:
// joins and drop-outs touch only the run's pod sets and its refresh flag; everything else is
// posted to the UI thread, bound to the window. It holds the run by shared pointer, so a late
// engine call after the window is gone finds the run and posts nothing that can run.
#include <memory>

#include "platform/vendor/volcano/ve_engine.h"
#include "session/volcano_sync_run.h"

class MainForm;

class VolcanoSyncListener : public vecommon::IEventSyncListener {
 public:
  VolcanoSyncListener(std::weak_ptr<void> alive, MainForm* form, std::shared_ptr<VolcanoSyncRun> run)
      : alive_(std::move(alive)), form_(form), run_(std::move(run)) {}

  void onEventSyncError(int code, const char* message, const char* podId) override;
  void onEventSyncResult(int code, const std::vector<vecommon::SyncFailure>& failures) override;
  void onMasterJoined() override;
  void onTargetJoined(const char* podId) override;
  void onTargetDropped(const char* podId) override;

  // Any thread: at most one notice redraw per 100 ms.
  void scheduleStatusRefresh();

 private:
  template <typename F>
  void post(F&& step);

  std::weak_ptr<void> alive_;
  MainForm* form_;  // reached only on the UI thread while alive_ holds
  std::shared_ptr<VolcanoSyncRun> run_;
};
