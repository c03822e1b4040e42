#include "core/app_environment.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "platform/win/profile.h"
#include "platform/win/wide_text.h"

namespace {

constexpr const char* kDataFolderName = "razavarireva";

std::filesystem::path withTrailingSeparator(std::filesystem::path path) {
  if (!path.empty() && !path.has_filename()) return path;
  return path.empty() ? path : path / "";
}

}  // namespace

ServerAddresses ServerAddresses::fromBuild() {
  return {KAVO_API_BASE, KAVO_TELEMETRY_HOST, KAVO_WEB_HOST, KAVO_IMAGE_HOST, KAVO_PLATFORM_API_HOST};
}

namespace {
std::atomic<bool> debugEnvironment{false};
}  // namespace

bool AppEnvironment::isDebugEnvironment() { return debugEnvironment.load(); }

void AppEnvironment::setDebugEnvironmentForTesting(bool on) { debugEnvironment.store(on); }

AppEnvironment& AppEnvironment::instance() {
  static AppEnvironment environment(localAppDataFromEnvironment(), executableDir(), ServerAddresses::fromBuild());
  return environment;
}

AppEnvironment::AppEnvironment(std::filesystem::path localAppDataDir, std::filesystem::path programDir,
                               ServerAddresses servers)
    : localAppDataDir_(withTrailingSeparator(std::move(localAppDataDir))),
      programDir_(withTrailingSeparator(std::move(programDir))),
      servers_(std::move(servers)) {}

std::filesystem::path AppEnvironment::localAppDataFromEnvironment() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  }
  if (base.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  return withTrailingSeparator(base);
}

std::filesystem::path AppEnvironment::executableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return withTrailingSeparator(exe.parent_path());
}

bool AppEnvironment::createPrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path target = folder;
  if (!target.has_filename()) target = target.parent_path();
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    if (std::filesystem::is_directory(built, ec)) continue;
    if (!std::filesystem::create_directory(built, ec) && !std::filesystem::is_directory(built, ec)) return false;
    std::filesystem::permissions(built, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  return std::filesystem::is_directory(target, ec);
}

std::filesystem::path AppEnvironment::underData(const char* relative) const {
  return localAppDataDir_ / kDataFolderName / relative / "";
}

std::filesystem::path AppEnvironment::dataDir() const { return localAppDataDir_ / kDataFolderName / ""; }
std::filesystem::path AppEnvironment::cacheDir() const { return underData("cache"); }
std::filesystem::path AppEnvironment::logsDir() const { return underData("logs"); }
std::filesystem::path AppEnvironment::screenshotDir() const { return underData("screenshot"); }
std::filesystem::path AppEnvironment::tmpDir() const { return underData("tmp"); }
std::filesystem::path AppEnvironment::programDir() const { return programDir_; }

std::string AppEnvironment::apiBaseUrl() const { return servers_.apiBase; }
std::string AppEnvironment::loginUrl() const { return servers_.apiBase + "/user/login"; }
std::string AppEnvironment::analysisLogUrl() const { return servers_.telemetryHost + "/open/event/analysisLog"; }
std::string AppEnvironment::webHost() const { return servers_.webHost; }
std::string AppEnvironment::imageHost() const { return servers_.imageHost; }
std::string AppEnvironment::platformApiHost() const { return servers_.platformApiHost; }

std::string AppEnvironment::channel() const {
  const std::wstring value = win::GetPrivateProfileStringW(L"CONFIG", L"channel", L"", 256, programDir_ / "config.ini");
  return value.empty() ? defaultChannel() : win::WideToUtf8(value);
}

