#pragma once
// The open-file dialog and the folder browser. It never blocks: the dialog shows, and the answer comes later on the
// UI thread. The backend hosts the dialog (GTK's file chooser); without a host every dialog
// answers as cancelled. UI thread only.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kit/win_messages.h"

namespace nim_comp {

struct FileDialogRequest {
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  bool multi = false;
  HWND parent = nullptr;
  std::wstring title;
  bool folder = false;  // choose a folder instead of files
};
// Shows the dialog for a request and later calls done on the UI thread with the chosen full
// paths (none when cancelled).
using FileDialogHost =
    std::function<void(const FileDialogRequest& request, std::function<void(std::vector<std::wstring>)> done)>;
void SetFileDialogHost(FileDialogHost host);

class CFileDialogEx {
 public:
  // result 1 with one chosen file's full path, once per file; result 0 and an empty path once
  // when the dialog was cancelled or cannot be shown.
  using FileDialogCallback2 = std::function<void(int result, std::wstring file_path)>;

  // Pairs of (display name, patterns separated by ';', e.g. L"*.evr"); the first is chosen.
  void SetFilter(std::vector<std::pair<std::wstring, std::wstring>> filters) {
    request_.filters = std::move(filters);
  }
  void SetMultiSel(bool multi = true) { request_.multi = multi; }
  void SetParentWnd(HWND parent) { request_.parent = parent; }
  void SetTitle(const std::wstring& title) { request_.title = title; }

  // Shows the dialog and returns at once. The dialog keeps what it needs, so this object
  // may be destroyed right after the call.
  void AsyncShowOpenFileDlg(FileDialogCallback2 callback);
  // The same for one folder of the file system; the callback gets its full path.
  void AsyncShowBrowseFolderDlg(FileDialogCallback2 callback);

 private:
  FileDialogRequest request_;
};

}  // namespace nim_comp
