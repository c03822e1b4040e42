#pragma once
// The settings dialog of the main window: account, interface and operation pages. The main
// window keeps one control per setting whose handler stores and applies it; the dialog mirrors
// the stored values and forwards each change to the main window by that control's name. It
// writes only the two shortcut keys and the close-without-asking flag itself. UI thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/kit/windows_manager.h"

namespace ui {
class Combo;
class RichEdit;
}  // namespace ui

// What the dialog reaches of the main window. window may be null (no main window); the calls
// are made only while it is still a window.
struct SettingsHost {
  ui::Window* window = nullptr;
  std::function<void(const std::wstring& name)> selectOptionByName;
  std::function<void(bool simple)> setViewModeSimple;
  std::function<void(int level)> setQualityLevel;
  std::function<void()> applyCustomWindowWidth;  // after the width was written into "edit_custom_width"
  std::function<void(const std::string& eventId)> reportClick;
};

class SettingsForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"SettingsForm";
  static constexpr unsigned long kStyle = 0x00C80000;

  SettingsForm(SettingsHost host, std::function<void()> onClose);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"settings_form.xml"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hWnd) override;

  // The main window's input-method mode changed (also from the server): mirror it, silently.
  void refreshInputMethodOptions();

  // The custom width from what the edit holds: its digits, 320 without any, within 160..999.
  static int customWidthOf(const std::wstring& text);

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void initAccountPage();
  void initDisplayPage();
  void initOperationPage();
  void selectPage(int index);
  void forwardOption(const std::wstring& name);
  // Runs a change the person made here (whichever window's code writes it) and says in this
  // window when the disk did not keep it.
  void saving(const std::function<void()>& change);
  void forwardAccountButton(const std::wstring& name, bool closeFirst);
  void setWindowSizeComboEnabled(bool enabled);
  void applyCustomWidth();
  void applyQualityLevel();
  void onShortcutEdited(ui::RichEdit* edit, ui::RichEdit* otherEdit, const std::string& key, const std::string& pageEvent);
  void setShortcutText(ui::RichEdit* edit, const std::wstring& text);
  void showNotice(const std::wstring& text);
  bool mainKnown() const;
  void onSelected(const wchar_t* name, std::function<void()> action);

  SettingsHost host_;
  std::weak_ptr<void> hostAlive_;
  std::function<void()> onClose_;
  ui::Combo* sizeCombo_ = nullptr;
  ui::Combo* qualityCombo_ = nullptr;
  ui::RichEdit* customWidth_ = nullptr;
  bool sizeFixed_ = false;
  bool shortcutUpdating_ = false;
};
