#pragma once
// Parsing of attribute values shared by controls, layouts and the skin builder.
#include <string>

#include "platform/kit/ui_types.h"

namespace ui::attr {

// "l,t,r,b"; missing parts are 0. False when no number was found.
bool ParseRect(const std::wstring& value, UiRect* rect);
// "w,h".
bool ParseSize(const std::wstring& value, UiSize* size);
bool ParseInt(const std::wstring& value, int* out);
bool ParseBool(const std::wstring& value);
// A length: a number, "auto" or "stretch".
bool ParseLength(const std::wstring& value, int* out);
CursorType ParseCursor(const std::wstring& value);

}  // namespace ui::attr
