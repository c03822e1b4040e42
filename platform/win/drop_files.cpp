#include "platform/win/drop_files.h"

#include <algorithm>

namespace win {

struct DropFiles {
  std::vector<std::wstring> paths;
  int x = 0;
  int y = 0;
};

HDROP CreateDropFiles(std::vector<std::wstring> paths, int x, int y) {
  return new DropFiles{std::move(paths), x, y};
}

unsigned DragQueryFileW(HDROP drop, unsigned index, wchar_t* buffer, unsigned size) {
  if (!drop) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<unsigned>(drop->paths.size());
  if (index >= drop->paths.size()) return 0;
  const std::wstring& path = drop->paths[index];
  if (!buffer) return static_cast<unsigned>(path.size());
  if (size == 0) return 0;
  size_t n = std::min<size_t>(path.size(), size - 1);
  std::copy_n(path.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<unsigned>(n);
}

bool DragQueryPoint(HDROP drop, int* x, int* y) {
  if (!drop) return false;
  *x = drop->x;
  *y = drop->y;
  return true;
}

void DragFinish(HDROP drop) { delete drop; }

}  // namespace win
