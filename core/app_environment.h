#pragma once
// Where the program lives, where its per-user data goes, which server addresses it talks to,
// and which version, channel and client type it reports. Immutable after construction.
#include <cstdint>
#include <filesystem>
#include <string>

struct ServiceOrigin;

// Server addresses, each without a trailing slash. fromBuild() gives the build-time constants.
struct ServerAddresses {
  std::string apiBase;  // scheme, host and the API path "/quenvar/api"
  std::string telemetryHost;
  std::string webHost;
  std::string imageHost;
  std::string platformApiHost;
  // The phone link of the Qiracore and Volcano engines; an empty host leaves the engines' own
  // (built-in) address.
  std::string phoneLinkHost;
  int phoneLinkPort = 0;

  static ServerAddresses fromBuild();
  // These addresses moved to another service: every host becomes its origin, the API base keeps
  // its path, and the phone link is the service's when it names one.
  ServerAddresses pointedAt(const ServiceOrigin& service) const;
};

class AppEnvironment {
 public:
  // The process-wide environment: $XDG_DATA_HOME (default ~/.local/share), the folder of the
  // running executable and the servers given to create(), or the build-time addresses when
  // nothing created it before its first use.
  static AppEnvironment& instance();
  // Builds the process-wide environment with these servers; the program's entry calls it before
  // anything reads the environment. False when it was built already (it stays as it was).
  static bool create(ServerAddresses servers);

  AppEnvironment(std::filesystem::path localAppDataDir, std::filesystem::path programDir, ServerAddresses servers);

  // Folders, each ending in a separator.
  std::filesystem::path dataDir() const;
  std::filesystem::path cacheDir() const;
  std::filesystem::path logsDir() const;
  std::filesystem::path screenshotDir() const;
  std::filesystem::path tmpDir() const;
  std::filesystem::path programDir() const;

  std::string apiBaseUrl() const;
  std::string loginUrl() const;
  std::string analysisLogUrl() const;
  std::string webHost() const;
  std::string imageHost() const;
  std::string platformApiHost() const;
  // A sign-in provider's host as the build set it. One that the build made equal to its web host
  // (the provider pages of the local service) follows the web host; any other stays.
  std::string connectHost(const std::string& builtHost) const;
  std::string phoneLinkHost() const;  // empty: the engines keep their own
  int phoneLinkPort() const;

  // Section "CONFIG", key "channel" of "config.ini" in the program folder, read on every call;
  // "pc" when missing or empty; at most 255 UTF-16 units.
  std::string channel() const;
  static std::string defaultChannel() { return "pc"; }
  static std::string clientType() { return "pc"; }
  static std::string environmentName() { return "product"; }
  static std::string version() { return "1.0.0.0"; }
  static std::uint32_t versionCode() { return 100000000u; }
  static std::wstring displayVersion() { return L"1.0"; }
  // When true, log lines may carry full URLs, tokens and bodies; the shipped value is false.
  static constexpr bool verboseLogging() { return false; }
  // Developer-only behaviour (overrides by command line or environment) counts only while this
  // is true. The product never switches it on; tests do.
  static bool isDebugEnvironment();
  static void setDebugEnvironmentForTesting(bool on);

  // Creates a folder and its missing parents, owner-only (0700); an existing folder is success.
  static bool createPrivateFolder(const std::filesystem::path& folder);

  static std::filesystem::path localAppDataFromEnvironment();
  static std::filesystem::path executableDir();

 private:
  std::filesystem::path underData(const char* relative) const;

  std::filesystem::path localAppDataDir_;
  std::filesystem::path programDir_;
  ServerAddresses servers_;
};

