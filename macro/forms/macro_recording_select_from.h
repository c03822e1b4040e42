#pragma once
// The device selection dialog of a new recording: the devices that can be recorded on, narrowed
// by a search text; choosing one closes its phone window when one is open (whatever its
// backend) and opens it again with the recording bar once the old window is gone and at least
// 400 ms after this dialog closed. UI thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/window_impl_base.h"

class PadInfo;
namespace ui {
class ListBox;
class RichEdit;
}  // namespace ui

class MacroRecordingSelectFrom : public ui::WindowImplBase {
 public:
  static constexpr int kReopenDelayMs = 400;

  MacroRecordingSelectFrom() = default;

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"macro_recording_select_from.xml"; }
  std::wstring GetWindowClassName() const override { return L"MacroRecordingSelectFrom"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void onSearchChanged();
  void filterPadList();
  void fillPadList();
  void onRecordClick(const std::shared_ptr<PadInfo>& pad);
  // The device's phone window, found in the registry by its class and id, closes; true when one
  // was open.
  static bool closePadWindow(const std::shared_ptr<PadInfo>& pad);
  // Marks the device as recording and opens its phone window; nothing for an unknown supplier.
  static void openPadWindow(const std::shared_ptr<PadInfo>& pad);
  // "设备 ID：" and the 11-digit device number.
  static std::wstring deviceNumberText(std::int64_t equipmentId);

  const std::vector<int>& listedIds() const { return listedIds_; }
  ui::ListBox* rows() const { return list_; }

 private:
  ui::ListBox* list_ = nullptr;
  ui::RichEdit* search_ = nullptr;
  std::string searchText_;
  std::vector<int> listedIds_;
  bool writingSearch_ = false;
};
