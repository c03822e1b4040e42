#include "phone/pad_form_ve.h"

#include "platform/base/thread_registry.h"

void PadFormVE::postMicrophoneRecovery(bool active, bool success, const std::string& message) {
  nbase::PostTask(0, ToWeakCallback([this, active, success, message] { onMicrophoneRecovery(active, success, message); }));
}

void PadFormVE::postRemoteAudioStartRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStartRequested(); }));
}

void PadFormVE::postRemoteAudioStopRequested() {
  nbase::PostTask(0, ToWeakCallback([this] { onRemoteAudioStopRequested(); }));
}
