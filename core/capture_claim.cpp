/*
 * Keeps one record of which phone owns the camera and microphone and which of the two are busy.
 * Sessions go through take, restore, release and releaseDevice, which respect the current owner,
 * while claimDevice and dropDevice change a device's flag whoever owns it. An empty pad code never
 * gains the claim through take, because an empty owner stands for a free claim.
 */
#include "core/capture_claim.h"

bool CaptureClaim::take(const std::string& padCode, bool camera, bool microphone, State* before) {
  std::lock_guard<std::mutex> hold(lock_);
  // Filled in even when the take is refused.
  if (before) *before = state_;
  if (padCode.empty() || (!state_.captureOwnerPadCode.empty() && state_.captureOwnerPadCode != padCode)) return false;
  state_.captureOwnerPadCode = padCode;
  // A repeated take by the owner only adds devices: asking for the microphone leaves a busy camera
  // busy.
  state_.cameraBusy = state_.cameraBusy || camera;
  state_.microphoneBusy = state_.microphoneBusy || microphone;
  return true;
}

void CaptureClaim::restore(const std::string& padCode, const State& before) {
  std::lock_guard<std::mutex> hold(lock_);
  // If the claim was free before the take, this frees it again; if padCode already held it, the
  // earlier flags return.
  if (state_.captureOwnerPadCode == padCode) state_ = before;
}

bool CaptureClaim::release(const std::string& padCode) {
  std::lock_guard<std::mutex> hold(lock_);
  if (padCode.empty() || state_.captureOwnerPadCode != padCode) return false;
  state_ = State{};
  return true;
}

bool CaptureClaim::releaseDevice(const std::string& padCode, bool camera) {
  std::lock_guard<std::mutex> hold(lock_);
  if (padCode.empty() || state_.captureOwnerPadCode != padCode) return false;
  (camera ? state_.cameraBusy : state_.microphoneBusy) = false;
  if (!state_.cameraBusy && !state_.microphoneBusy) state_.captureOwnerPadCode.clear();
  return true;
}

void CaptureClaim::claimDevice(const std::string& padCode, bool camera) {
  std::lock_guard<std::mutex> hold(lock_);
  state_.captureOwnerPadCode = padCode;
  (camera ? state_.cameraBusy : state_.microphoneBusy) = true;
}

void CaptureClaim::dropDevice(const std::string& padCode, bool camera) {
  std::lock_guard<std::mutex> hold(lock_);
  (camera ? state_.cameraBusy : state_.microphoneBusy) = false;
  const bool otherBusy = camera ? state_.microphoneBusy : state_.cameraBusy;
  // When another phone has become owner meanwhile, its name stays even with both devices free.
  if (!otherBusy && state_.captureOwnerPadCode == padCode) state_.captureOwnerPadCode.clear();
}

CaptureClaim::State CaptureClaim::state() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

bool CaptureClaim::heldBy(const std::string& padCode) const {
  std::lock_guard<std::mutex> hold(lock_);
  return !padCode.empty() && state_.captureOwnerPadCode == padCode;
}
