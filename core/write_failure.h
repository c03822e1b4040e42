#pragma once
// Why a write to local storage failed, in the few kinds a person can act on, and how the windows
// and the log name them. The windows' texts come from the text table, so that every window says
// the same thing for the same cause.
#include <string>

enum class WriteFailure { kNone, kFull, kReadOnly, kLocked, kOther };

// The kind of an errno from a failed file call.
WriteFailure writeFailureOfErrno(int error);
// "full", "read-only", "locked", "error" (or "none"): for log lines.
const char* writeFailureName(WriteFailure failure);
// The cause as the windows word it ("磁盘空间不足" ...); empty for kNone.
std::wstring writeFailureReason(WriteFailure failure);
// What the person was doing when the write failed.
enum class StoredThing { kAccount, kSettings, kMacro, kMacroState, kExport };
// The whole message of a window: what could not be kept and why ("无法记住账号：磁盘空间不足").
std::wstring writeFailureMessage(StoredThing thing, WriteFailure failure);

// The first failure of two: what a sequence of writes reports.
inline WriteFailure firstFailure(WriteFailure first, WriteFailure second) {
  return first != WriteFailure::kNone ? first : second;
}
