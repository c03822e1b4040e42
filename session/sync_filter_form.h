#pragma once
// The popup that asks which supplier type a group sync runs on, when the ticked phones belong
// to several: one button per type present; a click posts "EVENT_SELECT_SYNC_SUPPLIER" with the
// type and closes with 1. Closing without a click posts nothing.
#include <map>
#include <string>

#include "platform/kit/window_impl_base.h"

class SyncFilterForm : public ui::WindowImplBase {
 public:
  // Supplier type text to the number of ticked phones of that type.
  explicit SyncFilterForm(std::map<std::string, int> counts);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"sync_filter_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"SyncFilterForm"; }
  void InitWindow() override;

  // The width the popup takes for its counts, before DPI scaling.
  static int widthFor(const std::map<std::string, int>& counts);

 private:
  std::map<std::string, int> counts_;
};
