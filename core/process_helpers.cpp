/*
 * Runs the aapt2 tool on an APK and opens targets through the shell, reporting failure through the
 * return value.
 */
#include "core/process_helpers.h"

#include <filesystem>
#include <system_error>

#include "core/app_environment.h"
#include "core/log.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/wide_text.h"

namespace utils {

std::string runAapt2Badging(const std::wstring& apkPath, std::chrono::milliseconds timeout) {
  const std::filesystem::path beside = AppEnvironment::executableDir() / "aapt2";
  std::error_code ec;
  // Without a regular file beside the executable, or when that check fails, the bare name leaves
  // finding the tool to the process launch.
  const std::string tool = std::filesystem::is_regular_file(beside, ec) ? beside.string() : "aapt2";
  // One argument per value: the path reaches the tool unchanged, blanks and quotes included.
  const win::ProcessResult result = win::RunProcess({tool, "dump", "badging", win::WideToUtf8(apkPath)}, timeout);
  // A timed-out run gives an empty string even if result holds partial output.
  if (!result.started || result.timed_out) return {};
  return result.output;
}

bool openWithShell(const std::wstring& target) {
  std::string failure;
  const bool opened = win::ShellOpen(target, "xdg-open", &failure);
  if (!opened) kavo::error("openWithShell failed: {}", failure);
  return opened;
}

}  // namespace utils
