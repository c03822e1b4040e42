#pragma once
// The Volcano phone window as its session meets it: the large-stream display whose sink takes
// the engine's frames, and the posting operations that carry the session's audio news to the
// window's UI thread. The window itself fills the handlers.
#include <string>

#include "phone/pad_form_base.h"

class PadFormVE : public PadFormBase {
 public:
  static constexpr const wchar_t* kClassName = L"PadFormVE";

  // UI thread: the end of an audio-injection transition, and the phone asking for the PC
  // microphone or releasing it.
  virtual void onMicrophoneRecovery(bool active, bool success, const std::string& message) {
    (void)active, (void)success, (void)message;
  }
  virtual void onRemoteAudioStartRequested() {}
  virtual void onRemoteAudioStopRequested() {}

  // Any thread: post the matching handler to the UI thread while the window lives.
  void postMicrophoneRecovery(bool active, bool success, const std::string& message);
  void postRemoteAudioStartRequested();
  void postRemoteAudioStopRequested();
};
