#pragma once
// Shell open, for web addresses only: anything but an http or https address is refused, so
// no outside text can make the desktop run a program or open a local file.
#include <string>
#include <string_view>

namespace win {

// True for an absolute http:// or https:// address without blanks or control characters.
bool IsWebAddress(std::string_view address);

// Hands a web address to the desktop's opener (xdg-open; tests pass their own program) without
// waiting for it. True when the opener was started, as ShellExecuteW's result above 32; on
// false, failure (when given) says why, for the caller's log.
bool ShellOpen(const std::wstring& target, const std::string& opener = "xdg-open", std::string* failure = nullptr);

}  // namespace win
