#pragma once
// COM and OLE start-up: nothing to start on Linux, so they succeed and do nothing.

namespace win {

inline constexpr long S_OK = 0;

long CoInitialize(void* reserved);
void CoUninitialize();
long OleInitialize(void* reserved);
void OleUninitialize();

}  // namespace win
