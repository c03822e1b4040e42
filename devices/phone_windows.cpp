/*
 * Maps a device's supplier type to a window class and uses the window registry to find, count or
 * activate phone windows. A device's window is looked up by class plus its equipmentId as text.
 * Openers sit in one table keyed by class, which opening consults before the registry.
 */
#include "devices/phone_windows.h"

#include <cctype>
#include <charconv>
#include <map>

#include "core/config_records.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "platform/kit/windows_manager.h"

namespace {

// Must list each class phoneWindowClassFor can return, or windows of a missing class are neither
// counted nor found as open.
const wchar_t* const kPhoneClasses[] = {L"PadFormBD", L"PadFormVE", L"PadFormQir"};

// The table is built on the first call, so registering an opener during static initialisation
// works too.
std::map<std::wstring, PhoneWindowOpener>& openers() {
  static std::map<std::wstring, PhoneWindowOpener> table;  // UI thread only
  return table;
}

}  // namespace

std::wstring phoneWindowClassFor(const std::string& supplierType) {
  if (supplierType == "1") return L"PadFormBD";
  if (supplierType == "2" || supplierType == "4") return L"PadFormVE";
  if (supplierType == "7") return L"PadFormQir";
  return L"";
}

bool isPhoneWindowClass(const std::wstring& className) {
  for (const wchar_t* name : kPhoneClasses) {
    if (className == name) return true;
  }
  return false;
}

int countOpenPhoneWindows() {
  int count = 0;
  for (nim_comp::WindowEx* window : nim_comp::WindowsManager::GetInstance()->GetAllWindows()) {
    if (window && window->IsWindow() && isPhoneWindowClass(window->GetWindowClassName())) ++count;
  }
  return count;
}

bool isPhoneWindowOpen(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return false;
  const std::wstring id = std::to_wstring(pad->equipmentId);
  for (const wchar_t* name : kPhoneClasses) {
    if (nim_comp::WindowsManager::GetInstance()->GetWindow(name, id)) return true;
  }
  return false;
}

int maxPhoneWindows(const SystemConfigInfo* config) {
  if (!config) return 0;
  const std::string& text = config->largeStreamWindowMaxNumber;
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+')) return 0;
  int value = 0;
  // from_chars accepts a minus but not a plus, so the plus is stepped over: "+5" gives 5, "12abc"
  // gives 12, "-3" gives -3. A number too large for int sets ec and yields 0.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  (void)end;
  return ec == std::errc() ? value : 0;
}

void setPhoneWindowOpener(const std::wstring& className, PhoneWindowOpener opener) {
  if (opener) openers()[className] = std::move(opener);
  else openers().erase(className);
}

void openPhoneWindowBySupplier(const std::shared_ptr<PadInfo>& pad) {
  if (!pad) return;
  const std::wstring className = phoneWindowClassFor(pad->supplierType);
  if (className.empty()) return;
  const auto opener = openers().find(className);
  // A registered opener takes over completely, even when the device's window is already open;
  // activating that window is then up to the opener.
  if (opener != openers().end()) {
    opener->second(pad);
    return;
  }
  if (auto* window = nim_comp::WindowsManager::GetInstance()->GetWindow(className, std::to_wstring(pad->equipmentId))) {
    window->ActiveWindow();
    return;
  }
  kavo::info("openPhoneWindowBySupplier: no phone window for equipmentId={}", pad->equipmentId);
}
