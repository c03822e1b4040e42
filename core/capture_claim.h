#pragma once
// The claim of one phone on the PC's camera and microphone. Sessions test and take it on the
// vendor's threads while windows read it on the UI thread, so every test-and-take and every
// release is one step under the claim's lock: two phones asking at once never both hold it.
#include <mutex>
#include <string>

class CaptureClaim {
 public:
  struct State {
    std::string captureOwnerPadCode;  // empty when no phone holds the devices
    bool cameraBusy = false;
    bool microphoneBusy = false;
  };

  // Takes the claim for padCode (marking the devices given as busy) unless another phone holds
  // it; `before` receives the state found, so a caller whose device then fails can undo.
  bool take(const std::string& padCode, bool camera, bool microphone, State* before = nullptr);
  // Puts back the state found by take, provided padCode still holds the claim.
  void restore(const std::string& padCode, const State& before);
  // Clears the claim and both busy flags when padCode holds it; false otherwise.
  bool release(const std::string& padCode);
  // Frees one device of padCode's claim, which ends when the other device is free too; false
  // when padCode does not hold the claim.
  bool releaseDevice(const std::string& padCode, bool camera);

  // A window switching one device on: padCode becomes the owner and that device busy, whoever
  // held the claim before (the window that switches on last wins).
  void claimDevice(const std::string& padCode, bool camera);
  // A window switching one device off: that device is free, and the owner is emptied when it
  // is padCode and the other device is free too.
  void dropDevice(const std::string& padCode, bool camera);

  State state() const;
  bool heldBy(const std::string& padCode) const;

 private:
  mutable std::mutex lock_;
  State state_;
};
