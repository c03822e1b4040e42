#pragma once
// Reading the file list of a WM_DROPFILES message (wParam is the kit's HDROP).
#include "platform/kit/win_messages.h"

namespace win {

// index 0xFFFFFFFF: the number of files. Otherwise with a null buffer, the length of that path;
// with a buffer, copies at most size - 1 characters and a terminating zero and returns the
// number copied. 0 for an index out of range.
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size);
// The drop point in client coordinates.
bool DragQueryPoint(HDROP drop, POINT* point);
// The list belongs to the message and ends with it; nothing to free.
inline void DragFinish(HDROP) {}

}  // namespace win
