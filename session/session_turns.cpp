/*
 * Hands a reported device turn to the session listed under that equipment id; a turn for a device
 * without a session is dropped.
 */
#include "session/session_turns.h"

#include <memory>

#include "core/global_data.h"
#include "session/pad_base.h"
#include "video/device_turns.h"

namespace {

class SessionTurns : public DeviceTurnListener {
 public:
  void onDeviceTurned(int equipmentId, int portrait) override {
    std::shared_ptr<PadBase> session;
    {
      auto sessions = GlobalData::instance().padControls();
      auto found = sessions->find(equipmentId);
      // The copied pointer keeps the session alive after the list is let go.
      if (found != sessions->end()) session = found->second;
    }
    // Outside the list's lock: the session takes locks of its own.
    if (session) session->setPortrait(portrait);
  }
};

}  // namespace

void installSessionTurns() { setDeviceTurnListener(std::make_shared<SessionTurns>()); }
