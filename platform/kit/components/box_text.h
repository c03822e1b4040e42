#pragma once
// The text a message box or toast shows. Boxes show texts from servers, which may be of any
// length; laying out megabytes would hold the UI thread for seconds, so a box shows at most
// kMaxBoxTextChars characters, the rest replaced by "…".
#include <cstddef>
#include <string>

namespace nim_comp {

inline constexpr std::size_t kMaxBoxTextChars = 512;

inline std::wstring BoxText(const std::wstring& text) {
  if (text.size() <= kMaxBoxTextChars) return text;
  return text.substr(0, kMaxBoxTextChars) + L"…";
}

}  // namespace nim_comp
