// The report of what an earlier run left behind: a crash or a launch that never got ready.
#include <unistd.h>

#include <charconv>
#include <map>
#include <system_error>

#include "core/system_info.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "platform/win/profile.h"
#include "telemetry/key_value_text.h"
#include "telemetry/launch_state_tracker.h"
#include "telemetry/previous_run_failure.h"
#include "telemetry/quality_session.h"
#include "telemetry/telemetry_reporter.h"

using namespace kavo::telemetry;

namespace {

constexpr std::size_t kPendingTailBytes = 16384;
constexpr std::size_t kLogTailBytes = 65536;
constexpr const wchar_t* kStateSection = L"crash";

// Accepts only a whole, positive decimal number: "1700" gives 1700, while "", "12x", "0", "-5" and
// values beyond 64 bits give the fallback.
std::int64_t positiveInt64(std::string_view text, std::int64_t fallback) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

void attachNewestLog(PreviousRunFailure& record, const std::vector<LogFileEntry>& logs) {
  if (logs.empty()) return;
  // Takes the front entry, so the list has to come newest first. With no logs, logFile stays
  // empty, and the caller then writes no log file hash.
  record.logFile = logs.front().path;
  record.logTail = readLogTail(logs.front(), kLogTailBytes);
}

bool readPendingCrash(const std::filesystem::path& file, PreviousRunFailure& record) {
  const std::string text = readFileTail(file, kPendingTailBytes);
  // No text means no record, which lets the caller try the launch failure file.
  if (text.empty()) return false;
  record.fromPendingCrash = true;
  // Stands until a valid timestampMs line replaces it, so the record has a time in any case.
  record.crashTimeMs = utils::getTimeInMilliseconds();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Splits at the first '=' only, so "exception=code=5" keeps "code=5" as its value. When a text
    // key comes twice, the last value wins.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "timestampMs") record.crashTimeMs = positiveInt64(value, record.crashTimeMs);
    else if (key == "exception") record.exception = std::string(value);
    else if (key == "functionPoint") record.functionPoint = sanitizeField(value, kFieldBytes);
    else if (key == "launchStage" || key == "stage") record.launchStage = sanitizeField(value, kFieldBytes);
    else if (key == "clientSessionId") record.clientSessionId = sanitizeField(value, kFieldBytes);
    else if (key == "qualityEventUid") record.qualityEventUid = sanitizeField(value, kFieldBytes);
  }
  // Has to follow the loop, since the stage may stand on any line.
  record.failureClass = classifyFailureModule(record.launchStage);
  return true;
}

bool readPendingLaunchFailure(const std::filesystem::path& file, PreviousRunFailure& record) {
  const std::string text = readFileTail(file, kPendingTailBytes);
  if (text.empty()) return false;
  KeyValueMap values = parseKeyValueText(text);
  record.fromLaunchState = true;
  record.fromPendingCrash = false;
  record.crashTimeMs = positiveInt64(values["timestampMs"], utils::getTimeInMilliseconds());
  // A default, replaced below when the file names a function point.
  record.functionPoint = "PC_APP_STARTUP_FAILURE";
  record.failureReason = "process_exit_before_ready";
  record.launchStage = values["stage"].empty() ? "unknown" : values["stage"];
  record.failureClass = classifyFailureModule(record.launchStage);
  if (!values["functionPoint"].empty()) record.functionPoint = sanitizeField(values["functionPoint"], kFieldBytes);
  if (values.count("clientSessionId")) record.clientSessionId = sanitizeField(values["clientSessionId"], kFieldBytes);
  if (values.count("qualityEventUid")) record.qualityEventUid = sanitizeField(values["qualityEventUid"], kFieldBytes);
  return true;
}

std::string localDateTime(std::int64_t seconds) { return utils::wideToUtf8(utils::formatDateTime(seconds)); }

// The host name when it fits the 15 characters of a computer name, else "".
std::string computerName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the text stays terminated even if a long name is
  // cut without a terminator.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  const std::string text(name);
  return text.size() <= 15 ? text : std::string();
}

// Expects crashType to be set already, because a crash uses it as its error code; a launch failure
// uses failureReason instead.
QualityExceptionEvent qualityEventOf(const PreviousRunFailure& record) {
  QualityExceptionEvent event;
  event.eventType = record.fromLaunchState ? "client_start_failure" : "client_crash";
  event.scene = "startup";
  event.failureStage = record.launchStage.empty() ? record.failureClass : record.launchStage;
  event.errorDomain = "client";
  event.errorCode = record.fromLaunchState ? record.failureReason : record.crashType;
  event.reportMode = "next_launch";
  event.legacyEventId = "ON_PC_CRASH";
  event.eventUid = record.qualityEventUid;
  // reportQualityException would fill an empty id with that of the current run, which would tie
  // the old failure to the wrong session.
  event.clientSessionId = record.clientSessionId.empty() ? "unknown" : record.clientSessionId;
  event.eventTimeMs = record.crashTimeMs;
  return event;
}

}  // namespace

void LaunchStateTracker::reportPreviousCrash() { reportPreviousCrash(TelemetryReporter::instance()); }

// Reads one record, classifies it, reports it unless its signature equals the last one stored, and
// then removes the pending files. When neither file gives a record, it returns early and leaves
// them alone.
void LaunchStateTracker::reportPreviousCrash(TelemetryReporter& reporter) {
  if (!logSnapshotTaken_) {
    logSnapshot_ = findLogFiles(logsDir_);
    logSnapshotTaken_ = true;
  }
  const std::filesystem::path pendingCrash = statePath("pending_crash.ini");
  const std::filesystem::path pendingLaunch = statePath("pending_launch_failure.ini");
  const std::filesystem::path reportState = statePath("crash_report_state.ini");

  PreviousRunFailure record;
  // A pending crash wins: the launch file is read only when the crash file gives nothing.
  if (!readPendingCrash(pendingCrash, record) && !readPendingLaunchFailure(pendingLaunch, record)) return;
  attachNewestLog(record, logSnapshot_);

  // The order matters: the log has to be attached before the text is built, type and keyword line
  // come from that text, and the signature hashes both. Classification sees the text after
  // truncateMiddle, so words cut from the middle do not count.
  const std::string reportText = buildCrashLogContent(record);
  record.crashType = classifyCrashType(reportText);
  record.keywordLine = findKeywordLine(reportText);
  const std::string signature = makeCrashSignature(record);

  const std::string lastSignature =
      utils::wideToUtf8(win::GetPrivateProfileStringW(kStateSection, L"lastSignature", L"", 128, reportState));
  if (lastSignature != signature) {
    const std::string now = localDateTime(utils::getTimeInSeconds());
    std::map<std::string, std::string> params = {
        {"reportTime", now},
        {"loginTime", now},
        {"crashFunctionPoint", crashFunctionPoint(record)},
        {"crashTime", localDateTime(record.crashTimeMs / 1000)},
        {"crashType", record.crashType},
        {"crashLog", reportText},
        {"content", buildCrashContentJson(record, signature)},
        {"crashPhase", record.failureClass},
        {"CrashPhase", record.failureClass},
    };
    const std::string systemType = utils::getWindowsVersionName();
    params["systemType"] = systemType.empty() ? "Windows" : systemType;
    const std::string sdkVersion = parseSdkVersion(reportText);
    if (!sdkVersion.empty()) params["sdkVersion"] = sdkVersion;
    const std::string devicesName = computerName();
    if (!devicesName.empty()) params["devicesName"] = devicesName;

    reporter.reportCrash(params);
    quality_.reportQualityException(qualityEventOf(record));

    // Only the latest signature is stored, so failures A, B, A on three runs are all reported,
    // while A, A gives one report.
    win::WritePrivateProfileStringW(kStateSection, L"lastSignature", utils::utf8ToWide(signature), reportState);
    if (!record.logFile.empty()) {
      win::WritePrivateProfileStringW(kStateSection, L"lastLogFileHash",
                                      utils::utf8ToWide(signatureHash(record.logFile.string())), reportState);
    }
  }

  std::error_code ec;
  // The files go even when the report was skipped as a repeat. The launch file is removed after a
  // pending crash too, so it does not turn up as a separate failure on the next run. Passing ec
  // makes remove return errors instead of throwing.
  if (record.fromPendingCrash) std::filesystem::remove(pendingCrash, ec);
  std::filesystem::remove(pendingLaunch, ec);
}
