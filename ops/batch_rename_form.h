#pragma once
// Names every selected phone the main window shows prefix + running number + suffix, with a
// live preview. On confirm it leaves the names in GlobalData::pendingRenames for the opener's
// callback, which sends them. UI thread.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/kit/windows_manager.h"

namespace ui {
class ListBox;
class RichEdit;
}  // namespace ui

class BatchRenameForm : public nim_comp::WindowEx {
 public:
  using ConfirmCallback = std::function<void(const std::wstring&)>;
  BatchRenameForm(ConfirmCallback confirmCallback, std::wstring title);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"batch_rename_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"BatchRenameForm"; }
  std::wstring GetWindowId() const override { return L"BatchRenameForm"; }
  void InitWindow() override;

  void fillPreviewList();
  void onConfirm();
  std::int32_t serialStart() const { return serialStart_; }

  // The number at the start of the text (white space, a sign, digits); 1 for an empty text, 0
  // for one without leading digits.
  static std::int32_t readSerialStart(const std::wstring& text);

 private:
  template <typename Visit>
  void forEachTaken(Visit visit) const;
  std::wstring nameFor(int k) const;
  void stepSerial(int delta);

  ConfirmCallback confirmCallback_;
  std::wstring title_;
  std::int32_t serialStart_ = 1;
  std::wstring prefix_;
  std::wstring suffix_;
  ui::ListBox* list_ = nullptr;
  ui::RichEdit* prefixEdit_ = nullptr;
  ui::RichEdit* serialEdit_ = nullptr;
  ui::RichEdit* suffixEdit_ = nullptr;
};
