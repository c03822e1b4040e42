// The Volcano phone window's large stream and the session's reports: start and restart, the
// first frame, failures and their recovery, and the two ways the stream ends.
#include "phone/pad_form_ve.h"

#include "core/pad_info.h"
#include "session/pad_control_ve.h"
#include "video/d3d_renderer.h"

int GetVolcanoLargeStreamProfileId(int level) { (void)level; return 0; }

std::string PadFormVE::getPadCode() { return m_padInfo ? m_padInfo->padCode : std::string(); }
VideoDisplay* PadFormVE::getVideoDisplay() { return m_renderer.get(); }
vecommon::VeExternalVideoSink* PadFormVE::getExternalVideoSink() { return m_renderer.get(); }
void PadFormVE::onSuccessCb() {}
void PadFormVE::onErrorCb(int code) { (void)code; }
void PadFormVE::onScreenShotCb(const std::string& path) { (void)path; }
void PadFormVE::onClipboardCb(const std::string& text) { (void)text; }
void PadFormVE::onDelayTimeCb(int milliseconds) { (void)milliseconds; }
void PadFormVE::onFirstFrame() { firstFrameReady = true; }
bool PadFormVE::restartLargeStreamConnection() { return false; }
