#include "platform/kit/attribute_parse.h"

#include <cwchar>

#include "platform/kit/control.h"

namespace ui::attr {

namespace {

// Up to `count` numbers "a,b,...", read as swscanf reads "%d,%d,...": a number may follow white
// space, a comma may not, and reading stops at the first part that does not match. Returns how
// many were read. Skins give thousands of margins and paddings, and swscanf is slow at it.
int ParseInts(const std::wstring& value, int* out, int count) {
  const wchar_t* p = value.c_str();
  int read = 0;
  while (read < count) {
    if (read > 0) {
      if (*p != L',') break;
      ++p;
    }
    wchar_t* end = nullptr;
    const long v = std::wcstol(p, &end, 10);
    if (end == p) break;
    out[read++] = static_cast<int>(v);
    p = end;
  }
  return read;
}

}  // namespace

bool ParseRect(const std::wstring& value, UiRect* rect) {
  int v[4] = {0, 0, 0, 0};
  int n = ParseInts(value, v, 4);
  if (n < 1) return false;
  *rect = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(const std::wstring& value, UiSize* size) {
  int v[2] = {0, 0};
  int n = ParseInts(value, v, 2);
  if (n < 1) return false;
  *size = {v[0], n > 1 ? v[1] : v[0]};
  return true;
}

bool ParseInt(const std::wstring& value, int* out) {
  wchar_t* end = nullptr;
  long v = std::wcstol(value.c_str(), &end, 10);
  if (end == value.c_str()) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseBool(const std::wstring& value) { return value == L"true" || value == L"1"; }

bool ParseLength(const std::wstring& value, int* out) {
  if (value == L"auto") {
    *out = DUI_LENGTH_AUTO;
    return true;
  }
  if (value == L"stretch") {
    *out = DUI_LENGTH_STRETCH;
    return true;
  }
  return ParseInt(value, out);
}

CursorType ParseCursor(const std::wstring& value) {
  if (value == L"hand") return CursorType::kHand;
  if (value == L"ibeam") return CursorType::kIBeam;
  if (value == L"sizewe") return CursorType::kSizeWE;
  if (value == L"sizens") return CursorType::kSizeNS;
  if (value == L"sizeall") return CursorType::kSizeAll;
  if (value == L"wait") return CursorType::kWait;
  if (value == L"no") return CursorType::kNo;
  if (value == L"cross") return CursorType::kCross;
  return CursorType::kArrow;
}

}  // namespace ui::attr
