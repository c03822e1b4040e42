#include "macro/macro_recording_loop_from.h"

#include <vector>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/pad_info.h"
#include "macro/macro_files.h"
#include "macro/macro_replay.h"
#include "platform/base/thread_registry.h"

namespace {

// Equipment ids of the shown devices whose record passes the test, read under the device lock.
std::vector<int> shownDevicesWhere(const std::function<bool(PadInfo&)>& test) {
  GlobalData& data = GlobalData::instance();
  std::vector<int> ids;
  auto tables = data.devices();
  for (int id : data.shownPadIds()) {
    auto pad = tables->findPad(id);
    if (pad && pad->equipmentId != 0 && test(*pad)) ids.push_back(pad->equipmentId);
  }
  return ids;
}

}  // namespace

void MacroRecordingLoopFrom::onReplayStarted(const std::function<void(const std::string&)>& onRunState) {
  for (int id : shownDevicesWhere([](PadInfo& pad) { return pad.selected; })) {
    EventBus<int>::instance().post("EVENT_MACRO_START_UPDATE", id);
  }
  if (onRunState) onRunState("started");
}

void MacroRecordingLoopFrom::onReplayEnded(const std::wstring& macroName,
                                           const std::function<void(const std::string&)>& onRunState) {
  writeMacroRunState(macroName, false);
  const std::vector<int> ended = shownDevicesWhere([](PadInfo& pad) {
    if (!pad.macroRunning) return false;
    pad.macroRunning = false;
    return true;
  });
  for (int id : ended) EventBus<int>::instance().post("EVENT_MACRO_END_UPDATE", id);
  EventBus<>::instance().post("EVENT_REFRESH_PREVIEW_CARD");
  if (onRunState) onRunState("ended");
}

void MacroRecordingLoopFrom::runReplayLoop(const ReplayTask& task) {
  auto onRunState = task.onRunState;
  nbase::PostTask(0, [onRunState] { onReplayStarted(onRunState); });
  MacroReplay::instance().run(task.path, task.loopCount, task.delayMs);
  const std::wstring name = task.macroName;
  nbase::PostTask(0, [name, onRunState] { onReplayEnded(name, onRunState); });
}
