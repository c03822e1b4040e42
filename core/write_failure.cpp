/*
 * Sorts errno values into a few kinds of failure and words each kind for the log and for the
 * windows. writeFailureOfErrno makes the kind, writeFailureName gives a fixed English word for it,
 * and writeFailureMessage joins what failed with the cause from writeFailureReason. Window texts
 * pass through textOf, so a built-in Chinese text stands in when the table has none.
 */
#include "core/write_failure.h"

#include <cerrno>

#include "platform/kit/global_manager.h"

namespace {

// The text of id from the text table, or fallback when the table lacks it (a test without the
// program's resources).
std::wstring textOf(const wchar_t* id, const wchar_t* fallback) {
  std::wstring text = ui::MutiLanguage::GetInstance()->GetStringViaID(id);
  // A lookup that answers with the id itself counts as a missing text, so the raw id does not
  // reach a window.
  return text.empty() || text == id ? std::wstring(fallback) : text;
}

}  // namespace

WriteFailure writeFailureOfErrno(int error) {
  switch (error) {
    case 0: return WriteFailure::kNone;
    // A used-up quota and a file over the size limit join the full disk: in each case no more data
    // can be stored.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return WriteFailure::kFull;
    case EROFS:
    case EACCES:
    case EPERM: return WriteFailure::kReadOnly;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY: return WriteFailure::kLocked;
    default: return WriteFailure::kOther;
  }
}

const char* writeFailureName(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::kNone: return "none";
    case WriteFailure::kFull: return "full";
    case WriteFailure::kReadOnly: return "read-only";
    case WriteFailure::kLocked: return "locked";
    // Leaves the switch for the general word below, which also covers a value outside the
    // enumeration.
    case WriteFailure::kOther: break;
  }
  return "error";
}

std::wstring writeFailureReason(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::kNone: return {};
    case WriteFailure::kFull: return textOf(L"STRID_STORAGE_FULL_TEXT", L"磁盘空间不足");
    case WriteFailure::kReadOnly: return textOf(L"STRID_STORAGE_READ_ONLY_TEXT", L"数据目录没有写入权限");
    case WriteFailure::kLocked: return textOf(L"STRID_STORAGE_LOCKED_TEXT", L"数据文件正被其他程序占用");
    case WriteFailure::kOther: break;
  }
  return textOf(L"STRID_STORAGE_ERROR_TEXT", L"数据文件写入失败");
}

// Meant for a real failure: kNone has an empty reason, so the text would end at the colon. For
// kAccount with kFull the built-in texts give 无法记住账号：磁盘空间不足.
std::wstring writeFailureMessage(StoredThing thing, WriteFailure failure) {
  std::wstring what;
  switch (thing) {
    case StoredThing::kAccount: what = textOf(L"STRID_STORAGE_ACCOUNT_FAILED_TEXT", L"无法记住账号"); break;
    case StoredThing::kSettings: what = textOf(L"STRID_STORAGE_SETTINGS_FAILED_TEXT", L"设置保存失败"); break;
    case StoredThing::kMacro: what = textOf(L"STRID_STORAGE_MACRO_FAILED_TEXT", L"宏保存失败"); break;
    case StoredThing::kMacroState: what = textOf(L"STRID_STORAGE_MACRO_STATE_FAILED_TEXT", L"宏运行状态保存失败"); break;
    case StoredThing::kExport:
      // An export goes to a folder the person chose, not to the program's data folder.
      if (failure == WriteFailure::kReadOnly) {
        return textOf(L"STRID_STORAGE_EXPORT_FAILED_TEXT", L"导出失败") + L"：" +
               textOf(L"STRID_STORAGE_FOLDER_READ_ONLY_TEXT", L"所选目录没有写入权限");
      }
      what = textOf(L"STRID_STORAGE_EXPORT_FAILED_TEXT", L"导出失败");
      break;
  }
  return what + L"：" + writeFailureReason(failure);
}
