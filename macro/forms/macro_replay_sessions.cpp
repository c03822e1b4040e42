/*
 * Picks the device sessions a macro run needs and wakes or releases them according to the supplier
 * type. The list from replaySessionsToPrepare is meant to be passed unchanged to both other
 * functions, and its shared pointers keep the sessions alive between them.
 */
#include "macro/forms/macro_replay_sessions.h"

#include "core/global_data.h"
#include "core/pad_info.h"
#include "platform/base/thread_registry.h"
#include "session/pad_base.h"
#include "session/pad_control_qir.h"

namespace {

// Null when the session is of another class; such a type "7" entry is then left alone at both
// ends.
PadControlQir* asQiracore(const ReplaySession& entry) { return dynamic_cast<PadControlQir*>(entry.session.get()); }

}  // namespace

std::vector<ReplaySession> replaySessionsToPrepare() {
  GlobalData& data = GlobalData::instance();
  std::vector<ReplaySession> found;
  auto tables = data.devices();
  auto sessions = data.padControls();
  for (int id : data.shownPadIds()) {
    auto pad = tables->findPad(id);
    if (!pad || pad->status == 2 || (pad->cvmStatus != 100 && pad->cvmStatus != 101) || pad->equipmentId == 0) {
      continue;
    }
    if (!pad->selected || pad->largeWindowOpen) continue;
    if (pad->supplierType != "1" && pad->supplierType != "7") continue;
    auto session = sessions->find(pad->equipmentId);
    // A device without a live session is skipped, so the entries found hold no null session.
    if (session == sessions->end() || !session->second) continue;
    found.push_back({pad->equipmentId, pad->supplierType, session->second});
  }
  return found;
}

void prepareReplaySessions(const std::vector<ReplaySession>& sessions) {
  for (const auto& entry : sessions) {
    if (entry.supplierType == "1") {
      entry.session->reconnect();
    } else if (entry.supplierType == "7" && asQiracore(entry)) {
      // The cast repeats what asQiracore has just checked, and the captured pointer keeps the
      // session alive until the UI thread gets to it.
      nbase::PostTask(0, [session = entry.session] { static_cast<PadControlQir*>(session.get())->start(); });
    }
  }
}

void releaseReplaySessions(const std::vector<ReplaySession>& sessions) {
  for (const auto& entry : sessions) {
    if (entry.supplierType == "1") {
      entry.session->restart();
    } else if (entry.supplierType == "7" && asQiracore(entry)) {
      nbase::PostTask(0, [session = entry.session] { session->stop2(); });
    }
  }
}
