// Input for a Volcano phone: to the engine session when the object has one and a window, else
// to the batch preview controller for the phone's pod (macro replay drives previews this way).
// Normalised macro touches go through five pointer slots; keys, volume, text and the choice of
// input method.
#include <algorithm>
#include <cmath>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/storage_manager.h"
#include "session/kavo_batch_control.h"
#include "session/pad_control_ve.h"

namespace {

// sendTouch compares a point's action with these, so they must stay equal to the numbers that
// sendNormalizedTouch writes into its record.
constexpr int kDown = 0, kUp = 1, kMove = 2;

// Windows virtual keys to Android key codes. Backspace (8) becomes DEL (67), while Delete (46)
// becomes FORWARD_DEL (112). Any other key gives -1, which sendWindowsKey takes as "send nothing".
int androidKeyOf(int virtualKey) {
  switch (virtualKey) {
    case 8: return 67;
    case 9: return 61;
    case 13: return 66;
    case 27: return 111;
    case 37: return 21;
    case 38: return 19;
    case 39: return 22;
    case 40: return 20;
    case 46: return 112;
    default: return -1;
  }
}

VolcanoTextRecord textRecord(const std::string& text) {
  VolcanoTextRecord record;
  record.text = text.c_str();
  return record;
}

}  // namespace

// The batch controller has one call for moves and another for down and up, so a point is repacked
// by its action on that route; any other action is dropped there, while the session gets the point
// as it is.
void PadControlVe::sendTouch(const VolcanoTouchPoint& point) {
  const auto session = getSession();
  if (session && padBase) {
    session->sendTouchPoint(point);
    return;
  }
  if (!batch_) return;
  if (point.action == kMove) {
    VolcanoMoveTouch move;
    move.x = point.x;
    move.y = point.y;
    move.slot = point.slot;
    batch_->sendTouchMove(padCode(), move);
  } else if (point.action == kDown || point.action == kUp) {
    VolcanoPackedTouch packed;
    // The two forms count the other way round: a down is action 0 in the point but 1 in the packed
    // record.
    packed.down = point.action == kDown ? 1 : 0;
    packed.x = point.x;
    packed.y = point.y;
    packed.slot = point.slot;
    batch_->sendTouchRecord(padCode(), packed);
  }
}

void PadControlVe::sendTouchDownUp(const VolcanoPackedTouch& touch) {
  const auto session = getSession();
  if (session && padBase) {
    session->sendPackedTouch(touch);
  } else if (batch_) {
    batch_->sendTouchRecord(padCode(), touch);
  }
}

void PadControlVe::sendTouchMove(const VolcanoMoveTouch& move) {
  const auto session = getSession();
  if (session && padBase) {
    session->sendMoveTouch(move);
  } else if (batch_) {
    batch_->sendTouchMove(padCode(), move);
  }
}

// Turns the point if the window needs it, clamps it, finds its slot, scales it to 0..65535 and
// hands it to sendTouch. The unnamed int and float are ignored. logPadCode just switches the later
// log lines on when it is not empty; the route uses padCode().
void PadControlVe::sendNormalizedTouch(int action, int, float normX, float normY, int width, int height, float,
                                       int pointerId, const char* logPadCode) {
  const bool logging = logPadCode && *logPadCode;
  // A point read from a file may be anything: it is never scaled or divided by.
  if (!std::isfinite(normX) || !std::isfinite(normY) || width <= 0 || height <= 0) {
    kavo::info("MacroReplay volcano send result=dropped reason=invalid-touch action={} pointId={} normalized=({},{}) "
               "recordSize={}x{}", action, pointerId, normX, normY, width, height);
    return;
  }
  float x = normX, y = normY;
  int w = width, h = height;
  // Points are turned just for a window whose large orientation is 0; without a window the batch
  // route gets them as recorded.
  if (padBase && largeOrientation_.load() == 0) {
    if (width > height) {
      if (height > 0) {
        x = normY * height / width;
        y = 1.0f - normX * width / height;
      }
    } else {
      // A quarter turn: (0.2, 0.3) becomes (0.3, 0.8), and a 720x1280 recording is then scaled as
      // 1280x720.
      x = normY;
      y = 1.0f - normX;
      std::swap(w, h);
    }
  }
  // Recorded or turned values may lie outside 0..1. Clamping comes before the slot search, so that
  // stored positions and the scaled result stay in range.
  x = std::clamp(x, 0.0f, 1.0f);
  y = std::clamp(y, 0.0f, 1.0f);

  // Gives the active slot closest to the point, or -1 when none is active. Squared distances are
  // enough for comparing, and on a tie the lower slot wins.
  auto nearestActive = [this, x, y] {
    int best = -1;
    float bestDistance = 0;
    for (int i = 0; i < 5; ++i) {
      if (!slots_[i].active) continue;
      const float dx = slots_[i].x - x, dy = slots_[i].y - y, d = dx * dx + dy * dy;
      if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
  };
  auto firstFree = [this] {
    for (int i = 0; i < 5; ++i) {
      if (!slots_[i].active) return i;
    }
    return -1;
  };
  auto drop = [&](const char* reason, int slot, bool explicitSlot) {
    if (!logging) return;
    if (explicitSlot) {
      kavo::info("MacroReplay volcano send result=dropped reason={} action={} pointId={} resolvedSlot={}", reason, action,
                 pointerId, slot);
    } else {
      kavo::info("MacroReplay volcano send result=dropped reason={} action={} pointId={}", reason, action, pointerId);
    }
  };

  int slot = -1;
  // Ids 0 to 4 name their slot directly. Any other id carries no identity, so the touch is matched
  // to a slot by position below.
  if (pointerId >= 0 && pointerId <= 4) {
    slot = pointerId;
    if (action == kDown || action == kMove) {
      // A move also makes the slot active, so a recording that starts in mid-gesture is accepted;
      // it still goes out as a move, with no down added.
      slots_[slot] = {true, x, y};
    } else if (action == kUp) {
      // A release for a slot that is not down is dropped, so a doubled up sends nothing the second
      // time.
      if (!slots_[slot].active) return drop("inactive-explicit-slot", slot, true);
    } else {
      return drop("unsupported-action", slot, true);
    }
  } else if (action == kDown) {
    slot = firstFree();
    // With all five slots taken, the down takes over the nearest one and overwrites its position.
    if (slot < 0) slot = nearestActive();
    if (slot < 0) return drop("no-free-slot", slot, false);
    slots_[slot] = {true, x, y};
  } else if (action == kMove) {
    // A move continues the nearest touch; with none active it starts one in the first free slot.
    slot = nearestActive();
    if (slot < 0) slot = firstFree();
    if (slot < 0) return drop("no-slot-for-move", slot, false);
    slots_[slot] = {true, x, y};
  } else if (action == kUp) {
    slot = nearestActive();
    if (slot < 0) return drop("no-active-slot-for-up", slot, false);
  } else {
    return drop("unsupported-action", slot, false);
  }

  const int engineAction = action == kMove ? 2 : action == kUp ? 1 : 0;
  // On an up the slot still holds the last down or move, so the release goes out at that place;
  // the up's own position served at most to find the slot.
  const float px = slots_[slot].active ? slots_[slot].x : x;
  const float py = slots_[slot].active ? slots_[slot].y : y;
  const int W = w > 1 ? w : 1, H = h > 1 ? h : 1;
  const int pixelX = static_cast<int>(px * W), pixelY = static_cast<int>(py * H);
  // The position is first cut to a whole pixel of the recording, then scaled: 0.5 of a width of
  // 1080 is pixel 540, sent as 32767, and 1.0 is sent as 65535.
  VolcanoTouchPoint record{pixelX * 65535 / W, pixelY * 65535 / H, slot, engineAction};
  // This just logs: sendTouch is still called and does nothing, and the slots are kept up to date
  // without a route.
  if (logging && !(getSession() && padBase) && !batch_) {
    kavo::info(
        "MacroReplay volcano send result=no-route action={} pointId={} resolvedSlot={} normalized=({:.6f},{:.6f}) "
        "sdk=({},{}) recordSize={}x{}",
        action, pointerId, slot, x, y, record.x, record.y, width, height);
  }
  sendTouch(record);
  // Freed last, because the position above is read from the slot while it is active.
  if (action == kUp) slots_[slot].active = false;
}

void PadControlVe::sendMouseWheel(const VolcanoEngineSession::WheelRecord& wheel) {
  if (const auto session = getSession()) session->sendWheel(wheel);
}

void PadControlVe::sendKeyCode(int code) {
  if (const auto session = getSession()) session->sendKeyCodeEvent(code);
}

// Types 1, 2 and 3 are Android's HOME (3), BACK (4) and APP_SWITCH (187). The batch route goes to
// podId, not to padCode(), and a null podId becomes an empty string.
void PadControlVe::sendNavigationKey(int type, const char* podId) {
  const std::string pod = podId ? podId : "";
  switch (type) {
    case 1:
      if (batch_) batch_->sendKeyCode(pod, 3);
      break;
    case 2:
      // Back is the one type that also goes to this object's session.
      sendKeyCode(4);
      if (batch_) batch_->sendKeyCode(pod, 4);
      break;
    case 3:
      if (batch_) batch_->sendKeyCode(pod, 187);
      break;
    default:
      break;
  }
}

void PadControlVe::sendWindowsKey(int virtualKey, const void*, bool down) {
  const auto session = getSession();
  const int code = androidKeyOf(virtualKey);
  if (session && code >= 0) session->sendAndroidKey(code, down);
}

void PadControlVe::volumeUp() {
  if (const auto session = getSession()) session->raiseVolume();
  if (!batch_ || !device_) return;
  const ViewStateInfo& view = *GlobalData::instance().viewState();
  // While sync runs with this phone as its master, the volume key (24, Android's VOLUME_UP) goes
  // through the batch controller as well, besides the session's own change.
  if (view.syncRunning != 0 && view.syncMasterPadCode == device_->padCode) batch_->sendKeyCode(device_->padCode, 24);
}

void PadControlVe::volumeDown() {
  if (const auto session = getSession()) session->lowerVolume();
  if (!batch_ || !device_) return;
  const ViewStateInfo& view = *GlobalData::instance().viewState();
  if (view.syncRunning != 0 && view.syncMasterPadCode == device_->padCode) batch_->sendKeyCode(device_->padCode, 25);
}

void PadControlVe::sendInputString(const std::string& text, bool alsoCopyToRemote) {
  const auto session = getSession();
  if (!session) return;
  session->inputTextRecord(textRecord(text));
  if (alsoCopyToRemote) session->copyTextToRemote(text.c_str());
}

void PadControlVe::sendInputText(const std::string& text, const std::string& podId) {
  const auto session = getSession();
  if (!session) return;
  session->inputTextRecordForPod(textRecord(text), podId.c_str());
  session->copyTextToRemoteForPod(text.c_str(), podId.c_str());
}

void PadControlVe::applyInputMethodMode() {
  const auto session = getSession();
  if (!session) return;
  // Any stored value other than 1, a missing one included, counts as 0, the cloud input method.
  const int mode = StorageManager::instance().getInt("setting_input_method_mode", 0) == 1 ? 1 : 0;
  session->setOptionA(false);
  session->setOptionB(true);
  const int r = session->setLocalInputMethod(mode == 1);
  kavo::info("Volcano input method applied mode={} result={} padCode={}", mode == 1 ? "local" : "cloud", r,
             device_ ? device_->padCode : std::string());
}
