#pragma once
// The notification-area icon (Shell_NotifyIconW) on GTK's status icon: an icon with a tooltip
// whose clicks reach the owner through a callback, with the cursor position for a menu.
// Where the desktop has no tray the icon stays invisible; that is logged and nothing fails.
// UI thread only.
#include <filesystem>
#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace win {

class TrayIcon {
 public:
  enum class Button { kLeft, kRight };
  // Button and cursor position in desktop coordinates.
  using ClickHandler = std::function<void(Button, int x, int y)>;

  TrayIcon() = default;
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // NIM_ADD. False without a display. A missing icon file falls back to a stock icon.
  bool Add(const std::filesystem::path& icon, const std::wstring& tooltip, ClickHandler on_click);
  // NIM_DELETE; nothing when not added.
  void Remove();
  bool added() const { return icon_ != nullptr; }
  // Whether a tray shows the icon right now.
  bool IsEmbedded() const;

 private:
  static void OnActivate(GtkStatusIcon* icon, void* self);
  static void OnPopup(GtkStatusIcon* icon, unsigned button, unsigned time, void* self);
  static int CheckEmbedded(void* self);
  void Click(Button button);

  GtkStatusIcon* icon_ = nullptr;
  unsigned check_source_ = 0;
  ClickHandler on_click_;
};

}  // namespace win
