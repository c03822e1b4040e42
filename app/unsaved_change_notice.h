#pragma once
// A setting that a person's click or key changed and that could not be saved is told to them
// in a toast over the window they used, with its cause ("设置保存失败：磁盘空间不足"), whichever
// window's code made the write; a window that tells its own failures (the settings dialog)
// tells them once. A write that no input caused keeps its log line only. UI thread, at
// start-up, after the kit.
void watchUnsavedChanges();
