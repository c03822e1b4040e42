#include "platform/kit/attribute_parse.h"

#include <cwchar>

#include "platform/kit/control.h"

namespace ui::attr {

bool ParseRect(const std::wstring& value, UiRect* rect) {
  int v[4] = {0, 0, 0, 0};
  int n = std::swscanf(value.c_str(), L"%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
  if (n < 1) return false;
  *rect = {v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(const std::wstring& value, UiSize* size) {
  int v[2] = {0, 0};
  int n = std::swscanf(value.c_str(), L"%d,%d", &v[0], &v[1]);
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
