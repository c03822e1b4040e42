/*
 * Holds two folder roots and a set of server addresses, and derives folders and URLs from them on
 * demand. The process-wide object is built at most once, by create() with chosen addresses or by
 * the first instance() with the build-time ones, whichever runs first. Chosen servers therefore
 * count only when create() comes before the first instance(). Each root is made to end in a
 * separator at construction, or stays empty when it could not be determined.
 */
#include "core/app_environment.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/service_origin.h"
#include "platform/win/profile.h"
#include "platform/win/wide_text.h"

namespace {

constexpr const char* kDataFolderName = "razavarireva";

std::filesystem::path withTrailingSeparator(std::filesystem::path path) {
  // No filename means the path already ends in a separator: a/b/ is returned as it is, while a/b
  // becomes a/b/.
  if (!path.empty() && !path.has_filename()) return path;
  return path.empty() ? path : path / "";
}

}  // namespace

ServerAddresses ServerAddresses::fromBuild() {
  // The values fill the members in declaration order, so reordering the strings in the struct
  // would silently swap hosts.
  return {KAVO_API_BASE, KAVO_TELEMETRY_HOST, KAVO_WEB_HOST, KAVO_IMAGE_HOST, KAVO_PLATFORM_API_HOST, {}, 0};
}

ServerAddresses ServerAddresses::pointedAt(const ServiceOrigin& service) const {
  const auto authority = apiBase.find("://");
  const auto pathStart = authority == std::string::npos ? std::string::npos : apiBase.find('/', authority + 3);
  const std::string apiPath = pathStart == std::string::npos ? std::string() : apiBase.substr(pathStart);
  ServerAddresses moved{service.origin + apiPath, service.origin, service.origin, service.origin, service.origin,
                        phoneLinkHost, phoneLinkPort};
  if (!service.linkHost.empty()) {
    moved.phoneLinkHost = service.linkHost;
    moved.phoneLinkPort = service.linkPort;
  }
  return moved;
}

namespace {
// Belongs to the process and not to an environment object, so it can be read or set before any
// environment is built.
std::atomic<bool> debugEnvironment{false};
}  // namespace

bool AppEnvironment::isDebugEnvironment() { return debugEnvironment.load(); }

void AppEnvironment::setDebugEnvironmentForTesting(bool on) { debugEnvironment.store(on); }

namespace {

// Built once; the pointer is published after the environment is complete, so that instance()
// takes no lock once it exists.
std::mutex buildLock;
std::optional<AppEnvironment> processEnvironment;  // written under buildLock, before publishing
std::atomic<AppEnvironment*> published{nullptr};

// True when this call built it.
bool buildProcessEnvironment(const ServerAddresses& servers) {
  std::lock_guard<std::mutex> hold(buildLock);
  // Another thread may have finished the build while this one waited for the lock. A second
  // emplace would destroy the object that references from instance() already point to.
  if (published.load()) return false;
  processEnvironment.emplace(AppEnvironment::localAppDataFromEnvironment(), AppEnvironment::executableDir(), servers);
  published.store(&*processEnvironment);
  return true;
}

}  // namespace

AppEnvironment& AppEnvironment::instance() {
  // The result can be ignored: false means another thread built it first, and the pointer is set
  // either way.
  if (!published.load()) buildProcessEnvironment(ServerAddresses::fromBuild());
  return *published.load();
}

bool AppEnvironment::create(ServerAddresses servers) { return buildProcessEnvironment(servers); }

AppEnvironment::AppEnvironment(std::filesystem::path localAppDataDir, std::filesystem::path programDir,
                               ServerAddresses servers)
    : localAppDataDir_(withTrailingSeparator(std::move(localAppDataDir))),
      programDir_(withTrailingSeparator(std::move(programDir))),
      servers_(std::move(servers)) {}

std::filesystem::path AppEnvironment::localAppDataFromEnvironment() {
  std::filesystem::path base;
  // A variable set to empty text counts as unset, so HOME is tried next; with neither, the result
  // is an empty path.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  }
  if (base.empty()) return {};
  std::error_code ec;
  // A failure lands in ec instead of being thrown, and the path is returned in either case.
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
  // Iterating a/b/ would yield an empty last element after b, so the trailing separator is dropped
  // first.
  if (!target.has_filename()) target = target.parent_path();
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    // Folders that already exist keep their permissions; only those created in this loop are
    // narrowed to the owner.
    if (std::filesystem::is_directory(built, ec)) continue;
    // Creation also reports false when another process made the folder since the check above,
    // which still counts as success.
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
std::string AppEnvironment::connectHost(const std::string& builtHost) const {
  // Compares with the build constant and not with servers_, whose web host may have been moved to
  // another service.
  return builtHost == KAVO_WEB_HOST ? servers_.webHost : builtHost;
}
std::string AppEnvironment::phoneLinkHost() const { return servers_.phoneLinkHost; }
int AppEnvironment::phoneLinkPort() const { return servers_.phoneLinkPort; }

std::string AppEnvironment::channel() const {
  const std::wstring value = win::GetPrivateProfileStringW(L"CONFIG", L"channel", L"", 256, programDir_ / "config.ini");
  return value.empty() ? defaultChannel() : win::WideToUtf8(value);
}

