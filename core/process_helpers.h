#pragma once
// Reaching outside the process: the APK tool and the desktop's opener.
#include <chrono>
#include <string>

namespace utils {

// The whole output (standard output and error) of "aapt2 dump badging" for the package,
// whatever the tool's exit status; "" when it cannot start or runs past the time-out. The
// tool beside the executable is preferred to one on the search path. Blocks its thread.
std::string runAapt2Badging(const std::wstring& apkPath,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Hands an http or https address to the desktop; anything else is refused. True when accepted.
bool openWithShell(const std::wstring& target);

}  // namespace utils
