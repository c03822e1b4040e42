/*
 * Shows an available update, downloads its installer and reports the outcome. A click on the
 * download button leads through startDownload to HTTP callbacks, which post progress, success or
 * failure back to the UI thread. Success and failure both end in reportUpgradeLog. For a forced
 * update the application then exits once the user has answered the notice and the report has ended
 * or the wait has run out; exitPending_, reportEnded_ and exited_ coordinate those events, which
 * can come in different orders.
 */
#include "shell/upgrade_form.h"

#include <ctime>
#include <filesystem>

#include <json/json.h>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/components/skinned_msg_box.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/rich_edit.h"
#include "shell/installer_download.h"

namespace {

// Sent as the failure reason after a completed download, since nothing has been installed at that
// point.
constexpr const char* kManualInstall = "manual_install_required";

}  // namespace

UpgradeForm::UpgradeForm(PcVersionInfo update, HttpManager& http, std::string logUrl)
    : update_(std::move(update)), http_(http), logUrl_(std::move(logUrl)) {}

UpgradeForm* UpgradeForm::ShowOver(HWND owner, const PcVersionInfo& update, HttpManager& http,
                                   const std::string& logUrl) {
  auto* form = new UpgradeForm(update, http, logUrl);
  if (!form->Create(owner, kClassName, kStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowModalFake(owner);
  return form;
}

void UpgradeForm::InitWindow() {
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"label_title"))) {
    title->SetText(L"检测到有新版本： " + utils::utf8ToWide(update_.versionName));
  }
  if (auto* notes = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_content"))) {
    notes->SetText(utils::utf8ToWide(update_.updateContent));
  }
  if (auto* cancel = dynamic_cast<ui::Button*>(FindControl(L"btn_cancel"))) {
    cancel->SetVisible(!update_.forceUpdate);
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* download = dynamic_cast<ui::Button*>(FindControl(L"btn_download"))) {
    download->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      startDownload();
      return true;
    }));
  }
}

// For a path ending in "/a/setup.exe?v=2" the query is cut first, so a slash inside it cannot be
// taken for the last one, and "setup.exe" is returned.
std::string UpgradeForm::installerFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  // Bytes are read as unsigned so that UTF-8 bytes above 0x7F are not negative and do not fall
  // under the control-character test.
  for (const unsigned char c : name) {
    if (c == '\\' || c < 0x20 || c == 0x7F) return {};
  }
  return name;
}

std::string UpgradeForm::utcTimestamp() {
  const std::int64_t ms = utils::getTimeInMilliseconds();
  // Whole seconds go through gmtime_r and the remainder is printed as milliseconds: 1500 ms gives
  // second 1 and ".500".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

void UpgradeForm::startDownload() {
  if (downloading_) return;
  if (ui::Control* progress = FindControl(L"box_progress")) progress->SetVisible(true);
  // The start is recorded before the checks, so a refused address is also reported with a start
  // time and duration. downloading_ is set only after them, which lets the user try again.
  downloadStartMs_ = utils::getTimeInMilliseconds();
  downloadStartTime_ = utcTimestamp();
  const std::string name = installerFileName(update_.downloadUrl);
  if (!installer_download::isHttps(update_.downloadUrl)) {
    onDownloadFailed(-1, L"下载地址不是 https");
    return;
  }
  if (name.empty()) {
    // What the download service answers for a target it cannot open; nothing is fetched.
    onDownloadFailed(-1, L"写入文件失败");
    return;
  }
  const std::filesystem::path folder = installer_download::folder(AppEnvironment::instance().cacheDir());
  std::error_code ignored;  // a folder that cannot be made fails the write, which is reported
  std::filesystem::create_directories(folder, ignored);
  // Written under a name of its own first, then given a free final name: no download ever
  // replaces a file that is already there.
  const std::filesystem::path target = installer_download::freePath(folder, "." + name + ".part");
  if (target.empty()) {
    onDownloadFailed(-1, L"写入文件失败");
    return;
  }
  downloading_ = true;
  if (ui::Control* button = FindControl(L"btn_download")) button->SetEnabled(false);
  auto weak = GetWeakFlag();
  // Members are touched only inside the posted task, on the UI thread, and the weak flag drops the
  // task if the form is gone. The button is enabled again so the download can be retried.
  auto failed = [weak, this](int code, const std::wstring& message) {
    nbase::PostTask(0, nbase::WeakCallback(weak, [this, code, message] {
                      downloading_ = false;
                      if (ui::Control* button = FindControl(L"btn_download")) button->SetEnabled(true);
                      onDownloadFailed(code, message);
                    }));
  };
  http_.http_download(
      update_.downloadUrl, target,
      [weak, this](int percent) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, percent] { onDownloadProgress(percent); }));
      },
      [weak, this, name, failed](const std::filesystem::path& written) {
        // Runs in the download callback, before anything is posted, and uses only captured copies,
        // so it does not need the form to exist.
        const auto kept = installer_download::keep(written, name);
        if (!kept) return failed(-1, L"写入文件失败");
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, path = *kept] { onDownloaded(path.wstring()); }));
      },
      failed);
}

void UpgradeForm::onDownloadProgress(int percent) {
  if (auto* progress = dynamic_cast<ui::Progress*>(FindControl(L"progress"))) progress->SetValue(percent);
}

// The installer stays where it was written; the user is told where, and the client never runs
// it: an unverified program from the network must not be started, least of all elevated.
void UpgradeForm::onDownloaded(const std::wstring& path) {
  downloading_ = false;
  kavo::info("Upgrade installer downloaded, left for a manual install: {}", utils::wideToUtf8(path));
  // The report starts before the notice is shown, so it can finish while the user reads. Only a
  // forced update asks for its end to be tracked, as only that one exits.
  reportUpgradeLog("failure", kManualInstall, update_.forceUpdate);
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](nim_comp::MsgBoxRet, bool) { onInstallerNoticeAnswered(); }),
      L"新版本安装包已下载到：" + path + L"\r\n为保证安全，客户端不会自动运行安装程序，请退出后手动安装。", false,
      L"系统提示", false, L"STRING_OK", true, L"", false);
}

// An optional update just closes the window. A forced one exits at once if the report has ended;
// otherwise onReportEnded or the delayed task exits, whichever comes first.
void UpgradeForm::onInstallerNoticeAnswered() {
  if (!update_.forceUpdate) {
    Close(1);
    return;
  }
  exitPending_ = true;
  if (reportEnded_) {
    exitApplication();
    return;
  }
  nbase::PostDelayedTask(0, ToWeakCallback([this] { exitApplication(); }), kReportWait);
}

// Code -1 without a message gives "download_failed:code_-1"; a message is added after another
// colon.
void UpgradeForm::onDownloadFailed(int code, const std::wstring& message) {
  std::string reason = "download_failed:code_" + std::to_string(code);
  if (!message.empty()) reason += ":" + utils::wideToUtf8(message);
  reportUpgradeLog("failure", reason, false);
}

// The report runs on a worker; an exit that follows it waits for its end, at most kReportWait.
void UpgradeForm::reportUpgradeLog(const std::string& result, const std::string& reason, bool waitBeforeExit) {
  const std::int64_t now = utils::getTimeInMilliseconds();
  Json::Value record(Json::objectValue);
  record["client"] = "pc";
  record["upgradeFromVersion"] = AppEnvironment::version();
  record["upgradeToVersion"] = update_.versionName;
  record["upgradeStartTime"] = downloadStartTime_;
  record["upgradeCompleteTime"] = utcTimestamp();
  // A start of 0 means no download was begun, and the duration is then 0 instead of the whole
  // clock value.
  record["upgradeDuration"] = static_cast<Json::Int64>(downloadStartMs_ == 0 ? 0 : now - downloadStartMs_);
  record["upgradeResult"] = result;
  record["upgradeTriggerType"] = update_.forceUpdate ? "force" : "manual";
  if (!reason.empty()) record["failureReason"] = reason;

  // Does nothing by default, so the handlers below can call it in every case. When an exit waits,
  // it posts onReportEnded to the UI thread, bound to the form's lifetime.
  std::function<void()> ended = [] {};
  if (waitBeforeExit) {
    reportEnded_ = false;
    ended = [weak = GetWeakFlag(), this] { nbase::PostTask(0, nbase::WeakCallback(weak, [this] { onReportEnded(); })); };
  }
  // Success, an error reply and a transport error each call ended. An outcome that left it out
  // would hold a forced exit until kReportWait runs out.
  http_.http_post(
      logUrl_, jsonToString(record),
      [ended](const Json::Value& reply) {
        kavo::info("appUpgradeLog/saveUpgradeLog ok, respCode={}, msg={}", jsonInt(reply, "code"), jsonString(reply, "msg"));
        ended();
      },
      [ended](int code, const std::wstring& message) {
        kavo::error("appUpgradeLog/saveUpgradeLog fail, code={}, msg={}", code, utils::wideToUtf8(message));
        ended();
      },
      false,
      [ended](int code) {
        kavo::error("appUpgradeLog/saveUpgradeLog fail, code={}, msg=transport error", code);
        ended();
      });
}

void UpgradeForm::onReportEnded() {
  reportEnded_ = true;
  // If the notice is still unanswered, only the flag is set and onInstallerNoticeAnswered exits
  // later.
  if (exitPending_) exitApplication();
}

void UpgradeForm::exitApplication() {
  // The report's end and the delayed task can both arrive here; the flag lets the exit event be
  // posted only once.
  if (exited_) return;
  exited_ = true;
  Close(1);
  EventBus<>::instance().post("EVENT_APP_EXIT");
}
