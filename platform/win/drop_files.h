#pragma once
// The file list of a WM_DROPFILES message. The window backend creates it for a drop and
// passes it as the message's wParam; the handler reads it with DragQueryFileW and frees it
// with DragFinish.
#include <cstdint>
#include <string>
#include <vector>

namespace win {

struct DropFiles;
using HDROP = DropFiles*;

HDROP CreateDropFiles(std::vector<std::wstring> paths, int x, int y);
// index 0xFFFFFFFF: the number of files. Otherwise with a null buffer, the length of that path;
// with a buffer, copies at most size - 1 characters and a terminating zero and returns the
// number copied. 0 for an index out of range.
unsigned DragQueryFileW(HDROP drop, unsigned index, wchar_t* buffer, unsigned size);
// The drop point in client coordinates of the window.
bool DragQueryPoint(HDROP drop, int* x, int* y);
void DragFinish(HDROP drop);

inline std::uintptr_t ToWParam(HDROP drop) { return reinterpret_cast<std::uintptr_t>(drop); }
inline HDROP HDropOf(std::uintptr_t wparam) { return reinterpret_cast<HDROP>(wparam); }

}  // namespace win
