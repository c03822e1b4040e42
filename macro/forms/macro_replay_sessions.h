#pragma once
// The sessions a macro run wakes up and lets go again: among the shown devices, those ticked,
// billing normally, running and without an open phone window; a Baidu session reconnects at the
// start and restarts at the end, a Qiracore session starts and stops (on the UI thread, where
// its start and stop belong). The list is taken once when the run starts, so that the end lets
// go of exactly what the start took, whatever happened to the macro list window meanwhile.
#include <memory>
#include <string>
#include <vector>

class PadBase;

struct ReplaySession {
  int equipmentId = 0;
  std::string supplierType;
  std::shared_ptr<PadBase> session;
};

// Any thread: read under the device and session locks.
std::vector<ReplaySession> replaySessionsToPrepare();
// Worker thread 1.
void prepareReplaySessions(const std::vector<ReplaySession>& sessions);
void releaseReplaySessions(const std::vector<ReplaySession>& sessions);
