#pragma once
// The phone windows as the cards see them: which class a device opens, how many are open, and
// the configured limit. UI thread.
#include <functional>
#include <memory>
#include <string>

class PadInfo;
class SystemConfigInfo;

// "PadFormBD" for "1", "PadFormVE" for "2" and "4", "PadFormQir" for "7"; empty otherwise.
std::wstring phoneWindowClassFor(const std::string& supplierType);
bool isPhoneWindowClass(const std::wstring& className);
// Windows in the registry whose native window still exists and whose class is a phone window's.
int countOpenPhoneWindows();
bool isPhoneWindowOpen(const std::shared_ptr<PadInfo>& pad);
// "pc_large_stream_window_max_number" read from its start; 0 (no limit) without a loaded
// configuration or leading digits.
int maxPhoneWindows(const SystemConfigInfo* config);

// How a phone window class shows a device (activating its window or creating one). The phone
// windows register themselves; a class without an opener activates an open window of the
// device and otherwise opens nothing.
using PhoneWindowOpener = std::function<void(const std::shared_ptr<PadInfo>&)>;
void setPhoneWindowOpener(const std::wstring& className, PhoneWindowOpener opener);
void openPhoneWindowBySupplier(const std::shared_ptr<PadInfo>& pad);
