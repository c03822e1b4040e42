#pragma once
// The small windows of the main window's frame: the four corner overlays that paint the
// partly covered edge pixels of the rounded corners, and the drag strip that lies over the
// caption while the settings dialog holds the main window modal. UI thread only; each window
// deletes itself after its final message.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/kit/window.h"

class MainForm;

namespace main_frame {

// A layered, click-through popup showing premultiplied B,G,R,A pixels.
class CornerOverlay : public ui::Window {
 public:
  static constexpr const wchar_t* kClassName = L"QuenvarMainWindowCornerOverlay";
  // Creates the native window owned by owner; nullptr when it cannot be made.
  static CornerOverlay* create(HWND owner);
  std::wstring GetWindowClassName() const override { return kClassName; }
  void setPixels(std::vector<std::uint8_t> pixels, int width, int height);
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  CornerOverlay() = default;
  std::vector<std::uint8_t> pixels_;
  int width_ = 0;
  int height_ = 0;
};

// A strip over the main window's caption that moves the main window when dragged and brings
// the settings dialog forward on any other click. It shows the caption it covers.
class SettingsDragProxy : public ui::Window {
 public:
  static constexpr const wchar_t* kClassName = L"QuenvarSettingsOwnerDragProxy";
  static SettingsDragProxy* create(MainForm* main);
  std::wstring GetWindowClassName() const override { return kClassName; }
  bool dragging() const { return dragging_; }

 protected:
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  explicit SettingsDragProxy(MainForm* main) : main_(main) {}
  MainForm* main_;  // the owner: it outlives the proxy, which it destroys
  bool dragging_ = false;
  ui::UiPoint dragStart_;  // screen point of the press
  ui::UiRect mainAtStart_;
};

}  // namespace main_frame
