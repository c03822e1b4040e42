/*
 * Turns the text left by a failed earlier run into a crash type, keyword line, module class,
 * function point, SDK version and signature, and shapes the text and JSON to report. The functions
 * share no mutable state but build on each other through PreviousRunFailure: buildCrashLogContent
 * makes the text, classifyCrashType and findKeywordLine read such a text, and makeCrashSignature
 * needs crashType and keywordLine already stored in the record.
 */
#include "telemetry/previous_run_failure.h"

#include <json/json.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <span>

#include "telemetry/key_value_text.h"
#include "telemetry/utf8_cut.h"

namespace kavo::telemetry {
namespace {

using KeywordList = std::span<const std::string_view>;

// Keywords have to be in lower case, because they are compared with text that asciiLower has
// already lowered.
constexpr std::string_view kOutOfMemoryKeywords[] = {"oom", "out of memory", "bad_alloc", "std::bad_alloc",
                                              "memory allocation", "not enough memory", "low memory",
                                              "内存不足"};
constexpr std::string_view kAnrKeywords[] = {"anr", "application not responding", "not responding", "watchdog",
                                      "blocked for"};
constexpr std::string_view kNativeCrashKeywords[] = {"native crash", "fatal signal", "sigsegv", "sigabrt",
                                              "segmentation fault", "access violation", "0xc0000005",
                                              "minidumpwritedump", "stackwalk64", ".dmp"};
constexpr std::string_view kCrashKeywords[] = {"crash", "exception", "unhandled", "abort", "terminate", "fatal",
                                        "崩溃", "程序崩"};
constexpr std::string_view kInitModuleKeywords[] = {"cef", "qiracore", "swruntime", "framework", "render",
                                             "display", "remote", "sdk", "ui_resources"};
constexpr std::string_view kSdkVersionKeys[] = {"sdk version", "sdk_version", "sdkversion"};

struct TypedKeywords {
  KeywordList keywords;
  std::string_view type;
};
// Order is priority: the first list with a match wins. "native crash" also contains "crash", so
// the general list has to stay last, and a text with both "bad_alloc" and "sigabrt" becomes OOM.
constexpr std::array<TypedKeywords, 4> kCrashTypes = {{{kOutOfMemoryKeywords, "OOM"},
                                                       {kAnrKeywords, "ANR"},
                                                       {kNativeCrashKeywords, "Native Crash"},
                                                       {kCrashKeywords, "Crash"}}};

bool containsAny(std::string_view text, KeywordList keywords) {
  for (std::string_view k : keywords) {
    if (text.find(k) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::size_t kReportTextLimit = 12288;
constexpr std::size_t kKeywordLineLimit = 512;
constexpr std::string_view kTruncatedMarker = "\n...[truncated]...\n";

bool isVersionChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '+';
}

// The version token that starts at pos in line, or empty when it does not count as one.
std::string_view versionTokenAt(std::string_view line, std::size_t pos) {
  while (pos < line.size() && std::string_view(":=\"' \t").find(line[pos]) != std::string_view::npos) ++pos;
  std::size_t end = pos;
  while (end < line.size() && isVersionChar(line[end])) ++end;
  const std::string_view token = line.substr(pos, end - pos);
  if (token.empty() || token.size() > 64) return {};
  bool digit = false;
  for (char c : token) digit = digit || std::isdigit(static_cast<unsigned char>(c));
  // A token needs a digit and a version-like shape: "2.3.1" and "v7" pass, while "42" and
  // "unknown" are rejected.
  const bool shaped = token.find_first_of("._") != std::string_view::npos || token[0] == 'v' || token[0] == 'V';
  return digit && shaped ? token : std::string_view();
}

}  // namespace

// Keeps the length, so an offset found in the lowered copy is valid in the original text too;
// findKeywordLine and parseSdkVersion rely on this.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string classifyCrashType(std::string_view reportText) {
  const std::string lower = asciiLower(reportText);
  for (const TypedKeywords& entry : kCrashTypes) {
    if (containsAny(lower, entry.keywords)) return std::string(entry.type);
  }
  return "Crash";
}

std::string findKeywordLine(std::string_view reportText) {
  const std::string lower = asciiLower(reportText);
  std::size_t first = std::string_view::npos;
  for (const TypedKeywords& entry : kCrashTypes) {
    // npos is the largest size_t, so std::min ignores absent keywords and keeps the earliest hit
    // of all lists; unlike in classifyCrashType, list order plays no part.
    for (std::string_view k : entry.keywords) first = std::min(first, lower.find(k));
  }
  if (first == std::string_view::npos) return sanitizeField(reportText, kKeywordLineLimit);
  const std::size_t lineFeedBefore = reportText.rfind('\n', first);
  const std::size_t begin = lineFeedBefore == std::string_view::npos ? 0 : lineFeedBefore + 1;
  const std::size_t end = reportText.find('\n', first);
  return sanitizeField(reportText.substr(begin, end == std::string_view::npos ? end : end - begin),
                       kKeywordLineLimit);
}

std::string classifyFailureModule(std::string_view stage) {
  // An empty stage matches no keyword and so counts as LAUNCH_FAILURE.
  return containsAny(asciiLower(stage), kInitModuleKeywords) ? "INIT_FAILURE" : "LAUNCH_FAILURE";
}

std::string signatureHash(std::string_view text) {
  // The basis is not the usual FNV offset; the server's stored signatures depend on it.
  std::uint64_t hash = 1469598103934665603ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The crash time stays out, so the same failure found again gives the same signature. Field order
// and separators are part of the hashed text; changing them makes known failures look new.
std::string makeCrashSignature(const PreviousRunFailure& r) {
  return signatureHash(r.crashType + "|" + r.logFile.string() + "|" + r.keywordLine + "|" + r.exception +
                       "|" + r.launchStage + "|" + r.failureReason);
}

std::string crashFunctionPoint(const PreviousRunFailure& r) {
  const std::string point = sanitizeField(r.functionPoint, 128);
  const bool startupPoint = point == "PC_APP_STARTUP_FAILURE" || point == "APP_LAUNCH";
  if (!point.empty() && !startupPoint) return point;
  // The two startup names count only for an unfinished launch: from a pending crash, APP_LAUNCH
  // with stage "ready" or no stage gives UNKNOWN, with stage "cef_init" PC_APP_STARTUP_FAILURE.
  const bool unfinished = !r.launchStage.empty() && r.launchStage != "ready" && r.launchStage != "normal_exit";
  if (r.fromLaunchState || (startupPoint && unfinished)) return "PC_APP_STARTUP_FAILURE";
  return "UNKNOWN";
}

std::string parseSdkVersion(std::string_view reportText) {
  std::string_view rest = reportText;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::string lower = asciiLower(line);
    for (std::string_view key : kSdkVersionKeys) {
      const std::size_t at = lower.find(key);
      if (at == std::string::npos) continue;
      // The token is cut from the original line, which keeps its letter case. In "SDK Version:
      // 2.3.1" the key is at 0 with 11 characters, so the scan starts at the colon and returns
      // "2.3.1"; a rejected token lets the search go on.
      const std::string_view token = versionTokenAt(line, at + key.size());
      if (!token.empty()) return std::string(token);
    }
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

std::string truncateMiddle(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // With a limit of 12288 the head gets 4096 bytes and the tail 12288 - 4096 - 19 = 8173, about
  // twice as much. The comparison keeps the unsigned subtraction from wrapping at small limits.
  const std::size_t headBytes = limit / 3;
  const std::size_t tailBytes = limit > headBytes + kTruncatedMarker.size()
                                    ? limit - headBytes - kTruncatedMarker.size()
                                    : 0;
  std::string out(text.substr(0, utf8PrefixLength(text, headBytes)));
  out += kTruncatedMarker;
  if (tailBytes > 0) out += text.substr(utf8SuffixStart(text, tailBytes));
  return out;
}

std::string buildCrashLogContent(const PreviousRunFailure& r) {
  std::string text;
  if (r.fromLaunchState) {
    text += "[launch_state]\nstage=" + r.launchStage + "\nfailureReason=" + r.failureReason + "\n";
  }
  if (!r.exception.empty()) text += "[exception]\n" + r.exception + "\n";
  // The log goes last, so that a cut by truncateMiddle spares its final lines.
  if (!r.logTail.empty()) text += "[log_tail]\n" + r.logTail;
  return truncateMiddle(text, kReportTextLimit);
}

std::string buildCrashContentJson(const PreviousRunFailure& r, std::string_view signature) {
  Json::Value doc(Json::objectValue);
  doc["crashSource"] = r.fromPendingCrash ? "pending_crash" : "launch_state";
  doc["crashSignature"] = std::string(signature);
  if (!r.logFile.empty()) doc["logFile"] = r.logFile.filename().string();
  if (!r.keywordLine.empty()) doc["keywordLine"] = r.keywordLine;
  if (!r.launchStage.empty()) doc["launchStage"] = r.launchStage;
  if (!r.failureReason.empty()) doc["failureReason"] = r.failureReason;
  return doc.toStyledString();
}

}  // namespace kavo::telemetry
