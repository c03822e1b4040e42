#pragma once
// What a Volcano session tells its phone window beyond what every session does; the Volcano
// phone window implements it. Any thread: each call hands its news to the UI thread.
#include <string>

class VolcanoSessionWindow {
 public:
  // The engine's stream health state changed.
  virtual void postStreamHealth(int state) = 0;
  // The phone asks for the PC's microphone, or lets it go.
  virtual void postRemoteAudioStartRequested() = 0;
  virtual void postRemoteAudioStopRequested() = 0;
  // An audio injection change ended: whether injection is on, and whether the change succeeded.
  virtual void postMicrophoneRecovery(bool active, bool success, const std::string& message) = 0;

 protected:
  ~VolcanoSessionWindow() = default;
};
