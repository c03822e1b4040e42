#pragma once
// The GTK 3 backend of the kit: real windows on the display.
#include "platform/kit/backend.h"

namespace ui::gtk {

class GtkBackend : public Backend {
 public:
  std::unique_ptr<NativeWindow> CreateNativeWindow(const NativeWindowParams& params,
                                                   NativeWindowSink* sink) override;
  UiRect GetWorkArea(const UiRect& near) const override;
  UiRect GetMonitorRect(const UiRect& near) const override;
  UiPoint GetCursorPos() const override;
  int GetDpiPercent() const override;
  bool IsCompositing() const override;
  // The window manager's stacking list, or without one the X server's order of the root's
  // children.
  std::vector<NativeWindow*> StackingOrder() const override;
  // GDK hands out its events at the default priority, one per turn of the loop, and closures
  // posted to the UI thread may run between two events that arrived together: the task waits
  // in an idle source until no event is waiting.
  void PostAfterPendingInput(std::function<void()> task) override;
  // Closures posted to the UI thread run at the default priority, above GDK's drawing: a stream
  // of them holds every frame back. The task waits in an idle source just below drawing.
  void PostAfterPendingDrawing(std::function<void()> task) override;
};

}  // namespace ui::gtk

namespace ui {

// Starts GTK on the calling (UI) thread and installs the GTK backend. False, leaving the
// headless backend in place, when there is no display.
bool UseGtkBackend();

}  // namespace ui
