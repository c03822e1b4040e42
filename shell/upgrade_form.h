#pragma once
// The update window: the new version's name and notes, a download button and, unless the
// update is forced, a cancel button. The installer is downloaded over https into a folder of
// its own in the cache folder, never over an existing file, and left there: the update record
// carries nothing to verify it by, so the client never runs it and asks the user to install it
// by hand. The attempt is reported to the upgrade log.
//
// UI thread, except the download callbacks, which only post their step to the UI thread bound
// to the window.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/kit/windows_manager.h"
#include "shell/pc_version_info.h"

class HttpManager;

class UpgradeForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"UpgradeForm";
  static constexpr unsigned long kStyle = 0x00CE0000;
  // How long a forced exit waits for the upgrade report to end.
  static constexpr std::chrono::seconds kReportWait{5};

  // logUrl: the full address of "/appUpgradeLog/saveUpgradeLog".
  UpgradeForm(PcVersionInfo update, HttpManager& http, std::string logUrl);

  // Creates the window owned by owner, centres it and shows it modally; nullptr when the window
  // cannot be created.
  static UpgradeForm* ShowOver(HWND owner, const PcVersionInfo& update, HttpManager& http, const std::string& logUrl);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"upgrade_form.xml"; }
  void InitWindow() override;

  void startDownload();
  void onDownloadProgress(int percent);
  void onDownloaded(const std::wstring& path);
  void onDownloadFailed(int code, const std::wstring& message);
  void reportUpgradeLog(const std::string& result, const std::string& reason, bool waitBeforeExit);

  // The name the installer is saved under: the last path segment of the address, its query and
  // fragment dropped; empty when that segment is empty, "." or "..", or holds a separator or a
  // control character, so that nothing is ever written outside the cache folder.
  static std::string installerFileName(const std::string& url);
  // The time source's UTC time as "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ".
  static std::string utcTimestamp();

 private:
  void onInstallerNoticeAnswered();
  void onReportEnded();
  void exitApplication();

  PcVersionInfo update_;
  HttpManager& http_;
  std::string logUrl_;
  std::int64_t downloadStartMs_ = 0;  // time source, 0 before the download
  std::string downloadStartTime_;
  bool downloading_ = false;
  bool reportEnded_ = true;
  bool exitPending_ = false;
  bool exited_ = false;
};
