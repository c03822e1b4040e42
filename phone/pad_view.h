#pragma once
// The input overlay of a phone window: a child window over the video area. The window's
// renderer presents the phone's frames into its native window, and it turns the left mouse
// button and the wheel over that surface into the owner's onTouchEvent (0 down, 1 move, 2 up,
// 3 wheel). It paints nothing itself, so the video is never overdrawn. UI thread only.
#include <string>

#include "platform/kit/window_impl_base.h"

class PadFormBase;

class PadView : public ui::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"PadView";

  // Left, top, width and height of a rectangle in the overlay's client area.
  struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
  };

  // The owner outlives the overlay: the overlay is its child window.
  explicit PadView(PadFormBase* owner);

  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"pad_view.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }

  // The letterboxed picture inside the overlay's client area, at the owner's aspect ratio.
  static Area videoRect(const ui::Window* overlay, PadFormBase* owner);
  // Lifts a touch the overlay of this phone window holds down; a window without one is left alone.
  static void cancelTouch(ui::Window* ownerWindow);

  bool isPressed() const { return pressed; }

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  // The area a touch is measured in and the point within it.
  struct TouchPoint {
    Area area;
    int x = 0;
    int y = 0;
  };
  TouchPoint touchPointOf(int clientX, int clientY) const;
  void sendTouch(int action, int x, int y, int width, int height);
  void releaseTouch();
  void onButtonDown(LPARAM lParam);
  void onButtonUp(LPARAM lParam);
  void onMouseMove(LPARAM lParam);
  void onWheel(WPARAM wParam, LPARAM lParam);

  PadFormBase* const owner;
  bool pressed = false;
  int lastX = 0;
  int lastY = 0;
  int lastWidth = 0;
  int lastHeight = 0;
};
