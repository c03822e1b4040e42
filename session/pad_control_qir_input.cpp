/*
 * Sends keys, text, touches and wheel steps to the phone client of a session. Keys, text and
 * touches first pass one gate, canSendInteractiveInput, and input that fails it is dropped, not
 * queued for later. What passes goes to toClient as a lambda that carries its own copies of the
 * arguments. Replayed macro touches take a longer way: they are checked, scaled to pixels and
 * renumbered before they join the ordinary touch path.
 */
#include <cmath>

#include "core/global_data.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "session/pad_control_qir.h"

namespace {

// Shared by both sendKeyCode overloads and by all controllers, so the trace numbers form one
// sequence. Only keys that passed the gate advance it.
std::atomic<std::uint64_t> keyTraceCounter{0};

// Macro replay records 0 down, 1 up, 2 move; the client's touch takes 0 down, 1 move, 2 up.
int clientTouchAction(int replayAction) {
  if (replayAction == 1) return 2;
  if (replayAction == 2) return 1;
  // 0 means down in both numberings, and a value outside them goes through unchanged.
  return replayAction;
}

}  // namespace

// Input is allowed when a client exists, the session runs with status 0 and no sync recovery is in
// progress. A missing client is refused without a log line; the other refusals are logged with the
// caller's name.
bool PadControlQir::canSendInteractiveInput(const std::string& source) {
  auto c = currentClient();
  if (!c) return false;
  auto& viewState = GlobalData::instance().viewState();
  // No view state at all counts as not recovering.
  const bool recovering = viewState && viewState->syncRecovering;
  // Each flag is read once, so the log below shows the values that decided and not newer ones.
  const bool isRunning = running.load();
  const int currentStatus = status.load();
  if (!recovering && isRunning && currentStatus == 0) return true;
  kavo::debug(
      "PadControlQir::canSendInteractiveInput block source={} seq={} padCode={} client={} running={} status={} "
      "recovering={}",
      source, seq.load(), padCode(), static_cast<void*>(c.get()), isRunning, currentStatus, recovering);
  return false;
}

void PadControlQir::sendKeyCode(int code) {
  if (!canSendInteractiveInput("sendKeyCode")) return;
  auto c = currentClient();
  // The client may have gone since the gate looked, so it is fetched again; the log line needs its
  // address.
  if (!c) return;
  kavo::debug("PadControlQir::sendKeyCode traceSeq={} padCode={} code={} padBase={} client={} running={} status={}",
              ++keyTraceCounter, padCode(), code, static_cast<void*>(padBase), static_cast<void*>(c.get()),
              running.load(), status.load());
  toClient([code](qiracore::PhoneClient& client) { client.sendKey(code); });
}

void PadControlQir::sendKeyCode(int action, int code) {
  if (!canSendInteractiveInput("sendKeyCode(action)")) return;
  auto c = currentClient();
  if (!c) return;
  kavo::debug(
      "PadControlQir::sendKeyCode(action) traceSeq={} padCode={} action={} code={} padBase={} client={} running={} "
      "status={}",
      ++keyTraceCounter, padCode(), action, code, static_cast<void*>(padBase), static_cast<void*>(c.get()),
      running.load(), status.load());
  toClient([action, code](qiracore::PhoneClient& client) { client.sendKeyAction(action, code); });
}

// Types 1, 2 and 3 become key codes 3, 4 and 187; another type sends nothing. The gate is applied
// inside sendKeyCode.
void PadControlQir::sendNavigationKey(int type, const char*) {
  switch (type) {
    case 1:
      sendKeyCode(3);
      break;
    case 2:
      sendKeyCode(4);
      break;
    case 3:
      sendKeyCode(187);
      break;
    default:
      break;
  }
}

void PadControlQir::sendInputTxt(const std::string& text) {
  if (!canSendInteractiveInput("sendInputTxt")) return;
  toClient([text](qiracore::PhoneClient& c) { c.sendInputText(text); });
}

// The action must already be in the client's numbering. Replay actions have to come through
// sendNormalizedTouch, or a move would arrive as an up.
void PadControlQir::sendTouchEvent(int action, int x, int y, int width, int height) {
  if (!canSendInteractiveInput("sendTouchEvent")) return;
  toClient([=](qiracore::PhoneClient& c) { c.sendTouch(action, x, y, width, height); });
}

void PadControlQir::sendNormalizedTouch(int action, int, float normX, float normY, int width, int height, float,
                                        int pointerId, const char*) {
  // A point read from a file may be anything: it is never scaled or divided by.
  if (!std::isfinite(normX) || !std::isfinite(normY) || width <= 0 || height <= 0) {
    kavo::info("MacroReplay qiracore send result=dropped reason=invalid-touch action={} pointId={} normalized=({},{}) "
               "recordSize={}x{}", action, pointerId, normX, normY, width, height);
    return;
  }
  // The cast drops the fraction: 0.333 of a width of 1080 is 359.64 and becomes 359.
  const int x = static_cast<int>(normX * static_cast<float>(width));
  const int y = static_cast<int>(normY * static_cast<float>(height));
  sendTouchEvent(clientTouchAction(action), x, y, width, height);
}

// Only the first point reaches the client, whatever pointerCount says. True means the touch was
// handed to toClient, not that the phone received it.
bool PadControlQir::sendTouchEventMulti(int action, int pointerCount, const int* xs, const int* ys, const int* ids,
                                        int width, int height) {
  if (!canSendInteractiveInput("sendTouchEventMulti")) return false;
  if (pointerCount <= 0 || !xs || !ys) return false;
  if (pointerCount > 1) {
    // The ids serve this log line alone, so they may be null, which is shown as -1.
    kavo::debug(
        "PadControlQir::sendTouchEventMulti fallback_to_single padCode={} action={} pointerCount={} firstId={} "
        "width={} height={}",
        padCode(), action, pointerCount, ids ? ids[0] : -1, width, height);
  }
  if (!currentClient()) return false;
  // The first coordinates are copied into the lambda, so the caller's arrays need not outlive this
  // call.
  toClient([action, x = xs[0], y = ys[0], width, height](qiracore::PhoneClient& c) {
    c.sendTouch(action, x, y, width, height);
  });
  return true;
}

void PadControlQir::sendMouseWheel(int action, int x, int y, int width, int height, int step) {
  toClient([=](qiracore::PhoneClient& c) { c.sendMouseWheel(action, x, y, width, height, step); });
}
