#pragma once
// The slider captcha shown before an SMS code is sent. The caller creates it with new, creates
// its native window with its own window as parent (style 0xCE0000), centres it and shows it
// modally (ShowModalFake); the kit deletes it after its final message.
//
// onVerified(captchaToken) runs once after a passed check, just before the window closes.
// onCancel runs when the window closes in any other way (its close button, WM_CLOSE), so the
// caller always gets its button back. Both run on the UI thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <json/json.h>

#include "login/login_context.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"

class StreamShadowWindow;

namespace ui {
class Slider;
}  // namespace ui

class HumanVerifyForm : public nim_comp::WindowEx {
 public:
  static constexpr const wchar_t* kClassName = L"HumanVerifyForm";

  HumanVerifyForm(std::wstring title, std::function<void(const std::string&)> onVerified,
                  std::function<void()> onCancel, ui::UiSize windowSize,
                  LoginContext context = LoginContext::process());
  ~HumanVerifyForm() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  // Each captcha files itself on its own, so that a second one is never refused.
  std::wstring GetWindowId() const override { return std::to_wstring(reinterpret_cast<std::uintptr_t>(this)); }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"human_verify_form.xml"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  void reqCaptcha();
  void onCaptcha(const Json::Value& reply);
  void onCaptchaFailed(int code, const std::wstring& message);
  bool showCaptchaImages(const Json::Value& repData, std::string& background, std::string& piece);
  static bool writeBase64Image(const std::string& text, const std::filesystem::path& path);
  void resetSlider();
  void movePiece(int position);
  bool onSliderPressed(ui::EventArgs* args);
  bool onSliderValueChanged(ui::EventArgs* args);
  bool onSliderReleased(ui::EventArgs* args);
  void reqCaptchaCheck();
  static std::string buildPointJson(int x);
  std::string encryptPoint(const std::string& pointText) const;
  void onCaptchaChecked(const Json::Value& reply);
  void onCaptchaCheckFailed(int code, const std::wstring& message);
  void onCloseClicked();
  void setStatusText(const std::wstring& text);
  static std::wstring decodeServerMessage(const std::string& text);

  // State a test reads.
  const std::string& clientUid() const { return clientUid_; }
  double scale() const { return scale_; }
  int scaledPointY() const { return scaledPointY_; }
  int piecePosition() const { return piecePosition_; }
  bool isLoading() const { return loading_; }
  bool isChecking() const { return checking_; }
  const std::filesystem::path& backgroundFile() const { return backgroundFile_; }
  const std::filesystem::path& pieceFile() const { return pieceFile_; }

 protected:
  // Drives the drop shadow that frames the window.
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  // Ends a request that got no reply: the state it set is cleared and the user told.
  void onNoReply(bool wasCheck);
  void removePictures();
  void finish(bool verified);

  std::wstring title_;
  ui::UiSize windowSize_;
  std::function<void(const std::string&)> onVerified_;
  std::function<void()> onCancel_;
  LoginContext context_;

  ui::Box* boxCaptcha_ = nullptr;
  ui::Control* imgBg_ = nullptr;
  ui::Control* imgPiece_ = nullptr;
  ui::Slider* slider_ = nullptr;
  ui::Label* labelStatus_ = nullptr;
  ui::Control* labelLoading_ = nullptr;
  ui::Control* btnRefresh_ = nullptr;

  std::string clientUid_;
  std::string token_;
  std::string secretKey_;
  std::string captchaToken_;
  int pointY_ = 0;
  int scaledPointY_ = 0;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  int pieceWidth_ = 0;
  int pieceHeight_ = 0;
  int piecePosition_ = 0;
  double scale_ = 1.0;
  bool dragging_ = false;
  bool moved_ = false;
  double pressValue_ = 0;
  double lastValue_ = 0;
  bool settingValue_ = false;
  bool loading_ = false;
  bool checking_ = false;
  bool finished_ = false;
  std::filesystem::path backgroundFile_;
  std::filesystem::path pieceFile_;
  std::unique_ptr<StreamShadowWindow> shadow_;
};
