/*
 * Answers queries from the drop's own file list and point, converting a path from UTF-8 at each
 * query.
 */
#include "platform/win/drop_files.h"

#include <algorithm>

#include "platform/win/wide_text.h"

namespace win {

UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  std::wstring path = Utf8ToWide(drop->files[index]);
  if (!buffer) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  // One place is kept for the terminator: a 10-character path with size 4 copies 3 characters and
  // returns 3.
  size_t n = std::min<size_t>(path.size(), size - 1);
  std::copy_n(path.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<UINT>(n);
}

bool DragQueryPoint(HDROP drop, POINT* point) {
  if (!drop || !point) return false;
  *point = drop->pt;
  return true;
}

}  // namespace win
