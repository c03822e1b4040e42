#pragma once
// Only the owner of a cloud phone may give it a scheduled reboot. The check splits the chosen
// devices into the user's own and those of other accounts; when some belong to others, a
// notice lists them and lets the user go on without them or give up. UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kit/win_messages.h"

using SupportResult = std::function<void(std::vector<std::int32_t> ownedIds)>;

// onResult gets the owned devices, ascending and distinct, or nothing (an empty vector) when
// the user gave up or the device list changed under the check; at once when no notice is
// needed, else after the notice is gone. Nothing at all happens when parent is no window.
void checkScheduledRebootSupport(HWND parent, const std::vector<std::int32_t>& ids, const std::wstring& messagePrefix,
                                 const std::wstring& excludeText, SupportResult onResult);
