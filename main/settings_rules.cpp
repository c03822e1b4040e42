/*
 * Turns what the settings controls deliver into usable values and empties the cache folder. Width
 * text is reduced to its digits and then clamped, the screen decision compares sizes with fixed
 * limits, and the clearing resolves both paths before it deletes anything. The functions share no
 * state.
 */
#include "main/settings_rules.h"

#include <system_error>

#include "core/log.h"

// Signs, blanks and digits of other scripts are dropped too: "-20a0" gives "200".
std::wstring digitsOf(const std::wstring& text) {
  std::wstring digits;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') digits.push_back(c);
  }
  return digits;
}

std::optional<CustomWidth> cleanCustomWidth(const std::wstring& text) {
  std::wstring digits = digitsOf(text);
  if (digits.empty()) digits = L"320";
  // Leading zeros aside, more than four digits is above the limit whatever they say.
  const std::size_t first = digits.find_first_not_of(L'0');
  // All zeros become a single "0", so stoi gets at least one digit; "0000" ends as 160.
  const std::wstring significant = first == std::wstring::npos ? L"0" : digits.substr(first);
  // No more than four digits reach stoi, so it cannot overflow; "12345" becomes 10000 and ends as
  // 999.
  const int value = significant.size() > 4 ? 10000 : std::stoi(significant);
  CustomWidth width;
  if (value >= 1000) {
    width.value = 999;
    width.shown = L"999";
  } else if (value < 160) {
    width.value = 160;
    width.shown = L"160";
  } else {
    width.value = value;
    width.shown = digits;
  }
  return width;
}

bool isScreenTooSmall(int screenWidth, int screenHeight, int logicalWidth, int logicalHeight) {
  // Both bounds are inclusive: 1440x900 is too small by its width alone, while 1441x801 goes on to
  // the logical size.
  if (screenWidth <= 1440 || screenHeight <= 800) return true;
  if (logicalWidth >= 1540 && logicalHeight >= 900) return false;
  kavo::info("工作区空间不足 ({}x{})，窗口需要 {}x{}，将使用全屏模式", logicalWidth, logicalHeight, 1540, 900);
  return true;
}

bool clearCacheDirectoryContents(const std::filesystem::path& cacheFolder,
                                 const std::filesystem::path& allowedCacheFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (cacheFolder.empty() || allowedCacheFolder.empty()) {
    kavo::error("ClearCacheDirectoryContents refused empty path");
    return false;
  }
  // Resolving links and dot segments lets two spellings of one folder compare equal, and makes a
  // link that leads elsewhere differ. If this call fails, folder is empty and cannot equal a
  // resolved allowed path, so it does not matter that the next call resets ec.
  const fs::path folder = fs::weakly_canonical(cacheFolder, ec);
  const fs::path allowed = fs::weakly_canonical(allowedCacheFolder, ec);
  if (ec || folder != allowed) {
    kavo::error("ClearCacheDirectoryContents refused path={}", cacheFolder.string());
    return false;
  }
  fs::create_directories(folder, ec);
  fs::directory_iterator it(folder, ec);
  // A folder that still does not exist has nothing to delete, which counts as success.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  bool ok = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ok = false;
      break;
    }
    const fs::path path = it->path();
    if (path.filename() == "record") continue;
    std::error_code entryError;
    // The status is that of the entry itself: a link to a directory is no directory here and goes
    // to the plain remove below, which leaves its destination alone.
    const fs::file_status status = fs::symlink_status(path, entryError);
    if (fs::is_directory(status)) {
      // remove_all removes links inside the tree without following them.
      fs::remove_all(path, entryError);
      // What counts is whether the directory is still there, not the error remove_all reported.
      if (fs::exists(fs::symlink_status(path, entryError))) {
        ok = false;
        kavo::error("ClearCacheDirectoryContents delete directory failed path={}", path.string());
      }
    } else if (!fs::remove(path, entryError) && entryError && entryError != std::errc::no_such_file_or_directory) {
      ok = false;
      kavo::error("ClearCacheDirectoryContents delete file failed path={} error={}", path.string(), entryError.value());
    }
  }
  fs::create_directories(folder / "record", ec);
  return ok;
}
