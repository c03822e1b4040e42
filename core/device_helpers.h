#pragma once
// Questions and changes about one cloud phone that the cards, rows, main window, dialogs and
// phone windows share. UI thread. Every function takes an empty pointer as "no device"; the
// store defaults to the process-wide one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"

class PadBase;

namespace nim_comp {
class WindowEx;
}
class PadInfo;

namespace utils {

// Running, normal billing and no batch exchange or region change under way.
bool isPadOnline(const std::shared_ptr<PadInfo>& pad);
// Oversold: shown as abnormal, except for Volcano "2" and Qiracore "7" devices.
bool isPadAbnormal(const std::shared_ptr<PadInfo>& pad);
// Listed in the current list mode and still within its paid period at the server's time.
bool isPadNavigable(const std::shared_ptr<PadInfo>& pad, GlobalData& data = GlobalData::instance());
std::wstring padStatusText(const std::shared_ptr<PadInfo>& pad, GlobalData& data = GlobalData::instance());

// The nearest online device with a live session before (previous) or after the device in the
// card order, among the navigable ones; the device's own id when there is none; 0 when the
// device is not among them.
std::int32_t findAdjacentPadId(const std::shared_ptr<PadInfo>& pad, bool previous,
                               GlobalData& data = GlobalData::instance());
std::shared_ptr<PadBase> findAdjacentPadControl(const std::shared_ptr<PadInfo>& pad, bool previous,
                                                GlobalData& data = GlobalData::instance());
std::shared_ptr<PadInfo> findAdjacentPadInfo(const std::shared_ptr<PadInfo>& pad, bool previous,
                                             GlobalData& data = GlobalData::instance());

// After an accepted factory reset: shown stopped until the next device list.
void markPadStopped(const std::shared_ptr<PadInfo>& pad);
void clearBaiduConnection(const std::shared_ptr<PadInfo>& pad);

// How a phone window class closes with its stream stopped first; it runs completion on the UI
// thread once the window is gone and returns true, or returns false when it does not close that
// window. The phone windows register themselves; a class without a closer is closed at once.
using LargeWindowCloser = std::function<bool(nim_comp::WindowEx* window, std::function<void()> completion)>;
void setLargeWindowCloser(const std::wstring& className, LargeWindowCloser closer);
// Closes one phone window by its class's closer, else hidden and closed at once (completion runs
// then).
void closeLargeWindow(nim_comp::WindowEx* window, std::function<void()> completion);

// Closes the open phone windows of the devices before a batch exchange or region change and
// runs continuation once the last has closed (at once when none is open). False, closing
// nothing, when one of the devices is recording a macro.
bool closeLargeWindowsFor(const std::vector<std::int32_t>& ids, const std::string& operationName, bool logIds,
                          std::function<void()> continuation, GlobalData& data = GlobalData::instance());
bool closeLargeWindowsForBatchExchange(const std::vector<std::int32_t>& ids, std::function<void()> continuation);
bool closeLargeWindowsForRegionChange(const std::vector<std::int32_t>& ids, std::function<void()> continuation);

// Error codes of a phone session that mean the account's session limit is reached.
bool isSessionLimitError(std::int32_t code);
std::wstring sessionLimitMessage();
std::wstring deviceAbnormalMessage();
std::wstring devicePreparingMessage();

}  // namespace utils
