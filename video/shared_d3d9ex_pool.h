#pragma once
// The process-wide pool of shared render devices, as far as its configured size goes: the
// server sets how many devices the previews may share (0 turns sharing off). Any thread.
namespace SharedD3d9ExPool {

// A negative limit counts as 0.
void setConfiguredDeviceLimit(int limit);
int getConfiguredDeviceLimit();

}  // namespace SharedD3d9ExPool
