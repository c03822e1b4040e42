#pragma once
// The rules behind the main window's settings controls that do not need a window: the shortcut
// key normalisation, the custom phone-window width, the screen-size decision and the clearing
// of the cache folder.
#include <filesystem>
#include <optional>
#include <string>

#include "shell/shortcut_key.h"

// The characters '0' to '9' of the text.
std::wstring digitsOf(const std::wstring& text);

struct CustomWidth {
  int value = 0;
  std::wstring shown;  // what the edit shows afterwards
};
// Digits only, empty as 320, clamped to 160..999; nothing when the digits are no number.
std::optional<CustomWidth> cleanCustomWidth(const std::wstring& text);

// Whether the main window opens maximised; logs when only the logical size is too small.
bool isScreenTooSmall(int screenWidth, int screenHeight, int logicalWidth, int logicalHeight);

// Empties cacheFolder except its "record" subfolder (created again when missing). Refuses an
// empty path and any folder other than allowedCacheFolder. Links are removed, never followed.
// True when every entry could be deleted.
bool clearCacheDirectoryContents(const std::filesystem::path& cacheFolder,
                                 const std::filesystem::path& allowedCacheFolder);
