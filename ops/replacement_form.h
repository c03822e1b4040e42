#pragma once
// The confirmation before a device is exchanged for a new machine: the caller's warning text,
// and where offered the keep-data choice and the counts of the selected devices that can and
// cannot have their data restored. It answers (confirmed, keep data) and sends nothing. UI
// thread.
#include <functional>
#include <string>

#include "platform/kit/windows_manager.h"

namespace ui {
class Label;
}

class ReplacementForm : public nim_comp::WindowEx {
 public:
  using ResultCallback = std::function<void(bool confirmed, bool keepData)>;
  explicit ReplacementForm(bool showChoice, bool showLists = false);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"replacement_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ReplacementForm"; }
  // One at a time: the registry finds the open one.
  std::wstring GetWindowId() const override { return L"ReplacementForm"; }
  void InitWindow() override;

  void setContentText(const std::wstring& text);
  void setResultCallback(ResultCallback callback) { callback_ = std::move(callback); }

 private:
  // The selected devices' ids, one a line, of the recoverable kind (Baidu) or the other.
  static std::wstring selectedIds(bool recoverable);
  static int selectedCount(bool recoverable);
  void answer(bool confirmed);

  bool showChoice_;
  bool showLists_;
  ResultCallback callback_;
};
