/*
 * Stateless stubs: start-up returns S_OK, and no pairing of calls is tracked.
 */
#include "platform/win/com.h"

namespace win {

long CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}
long OleInitialize(void*) { return S_OK; }
void OleUninitialize() {}

}  // namespace win
