/*
 * Passes a dialog request to a replaceable host function and turns the returned paths into
 * callbacks.
 */
#include "platform/kit/components/file_dialog.h"

#include "platform/base/thread_registry.h"

namespace nim_comp {
namespace {

FileDialogHost& Host() {
  static FileDialogHost host;
  return host;
}

}  // namespace

void SetFileDialogHost(FileDialogHost host) { Host() = std::move(host); }

void CFileDialogEx::AsyncShowOpenFileDlg(FileDialogCallback2 callback) {
  auto answer = [callback = std::move(callback)](std::vector<std::wstring> paths) {
    // Even the answer for a missing host is posted, so callers get it the same way in both cases.
    nbase::PostTask(0, [callback, paths = std::move(paths)] {
      if (!callback) return;
      if (paths.empty()) {
        callback(0, L"");
        return;
      }
      for (const std::wstring& path : paths) callback(1, path);
    });
  };
  if (!Host()) {
    answer({});
    return;
  }
  Host()(request_, std::move(answer));
}

void CFileDialogEx::AsyncShowBrowseFolderDlg(FileDialogCallback2 callback) {
  request_.folder = true;
  request_.multi = false;
  // File patterns have no meaning when a folder is chosen.
  request_.filters.clear();
  AsyncShowOpenFileDlg(std::move(callback));
}

}  // namespace nim_comp
