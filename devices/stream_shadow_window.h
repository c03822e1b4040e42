#pragma once
// The drop shadow of a borderless window: a click-through popup that never takes activation,
// framing its owner with a margin and with a hole where the owner is, so only the shadow ring
// shows. The owner creates it after its own native window and drives it from its messages
// (beforeOwnerMessage / afterOwnerMessage). UI thread only.
#include <memory>
#include <string>

#include "platform/kit/window_impl_base.h"

namespace ui {

// What an owner drives in a window that frames it.
class WindowAttachment {
 public:
  explicit WindowAttachment(Window* owner) : owner(owner) {}
  virtual ~WindowAttachment() = default;
  virtual void updatePlacement() = 0;
  virtual void hideShadow() = 0;

 protected:
  Window* owner;  // not owned
  bool destroyed = false;
  int lastOwnerWidth = 0;
  int lastOwnerHeight = 0;
  int lastDpiScale = 0;
  int lastCornerWidth = 0;
  int lastCornerHeight = 0;
};

}  // namespace ui

class StreamShadowWindow : public ui::WindowImplBase, public ui::WindowAttachment {
 public:
  explicit StreamShadowWindow(ui::Window* owner);
  ~StreamShadowWindow() override;

  // A shadow for `owner` with its native window made and placed; none when it cannot be made.
  static std::unique_ptr<StreamShadowWindow> createFor(ui::Window* owner);
  // The owner's message handling around the kit's: before it, WM_DESTROY drops the shadow and
  // a hide hides it; after it (while the owner lives) size, activation, show, position, the
  // end of a move and a DPI change place it again.
  static void beforeOwnerMessage(std::unique_ptr<StreamShadowWindow>& shadow, UINT msg, WPARAM wParam);
  static void afterOwnerMessage(std::unique_ptr<StreamShadowWindow>& shadow, UINT msg);

  std::wstring GetWindowClassName() const override { return L"QuenvarStreamShadowWindow"; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"stream_shadow_window.xml"; }
  ui::Control* CreateControl(const std::wstring& pstrClass) override;

  void updatePlacement() override;
  void hideShadow() override;

  // The margin around the owner at a DPI scale in percent.
  static int marginFor(int dpiScale);
  // The box-shadow attribute at a DPI scale in percent.
  static std::wstring shadowAttributeFor(int dpiScale);
  // How often the shape (padding, shadow, region) was rebuilt; a plain move rebuilds nothing.
  int shapeBuilds() const { return shapeBuilds_; }

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

 private:
  bool rebuildShape(int width, int height, int scale, ui::UiSize corner);
  int shapeBuilds_ = 0;
};
