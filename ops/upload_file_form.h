#pragma once
// The send-files dialog of the main window's install command: it lists the files of the user's
// cloud space as tiles, lets the user tick up to 20 of them, and on "btn_ok" asks the server
// to send every ticked file to every device selected in the main window's list, at most 100
// devices a request. It uploads nothing. Opened modally over the main window.
//
// Threads: controls and `files` on the UI thread. Replies run on HTTP workers; the file-list
// reply builds records there and hands them to the UI thread; the send replies update the
// process-wide progress (its own lock) and post their window work bound to the dialog.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/upload_info.h"
#include "platform/kit/windows_manager.h"

class HttpManager;
namespace Json {
class Value;
}

namespace ui {
class Box;
class Control;
}  // namespace ui

class UploadFileForm : public nim_comp::WindowEx {
 public:
  static constexpr int kMaxSelectedFiles = 20;
  static constexpr std::size_t kDevicesPerRequest = 100;

  // The API manager and base address to use; the process's own when not given.
  explicit UploadFileForm(HttpManager* http = nullptr, std::string apiBase = {});

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"upload_file_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"UploadFileForm"; }
  std::wstring GetWindowId() const override { return L"UploadFileForm"; }
  void InitWindow() override;

  void reqSelectFiles();
  void fillFileList();
  void updateSelectedCount();
  void buildSendTasks();
  bool isSelectionFull() const;
  const std::vector<std::shared_ptr<UploadInfo>>& fileList() const { return files; }

 private:
  void onFilesResponse(std::vector<std::shared_ptr<UploadInfo>> records);
  // One request of a dispatch (numbered from 1 in the process) with the tasks of its devices.
  void reqAddPadTask(std::uint64_t dispatch, const Json::Value& taskList, int fileCount);
  HttpManager& http() const;

  std::vector<std::shared_ptr<UploadInfo>> files;
  HttpManager* http_;
  std::string apiBase_;
};
