#pragma once
// The rename dialog of a macro: the name is also the file name, so the file is renamed with it;
// a macro of the cloud list is renamed on the server first (off the UI thread, the confirm
// button held meanwhile). Only a plain name is taken. UI thread.
#include <memory>
#include <string>

#include "macro/forms/macro_server.h"
#include "platform/kit/window_impl_base.h"

class EvrFileInfo;
namespace ui {
class RichEdit;
}

class MacroRecordingRenameFrom : public ui::WindowImplBase {
 public:
  MacroRecordingRenameFrom(std::shared_ptr<EvrFileInfo> entry, MacroServer server = MacroServer::process());

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"macro_recording_rename_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"MacroRecordingRenameFrom"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void onRenameConfirm();
  // Sends the new name of the entry; the outcome comes back on the UI thread, bound to the dialog.
  void reqEditMacro(const std::wstring& name);
  bool isRequesting() const { return requesting_; }

 private:
  void onEditReply(const std::wstring& name, const MacroReply& reply);
  // Moves the file and the entry to the new name; false when the file cannot be moved.
  bool moveTo(const std::wstring& name);
  void showBox(const std::wstring& text, const std::wstring& title);
  void finish();

  std::shared_ptr<EvrFileInfo> entry_;
  MacroServer server_;
  ui::RichEdit* edit_ = nullptr;
  bool requesting_ = false;
};
