// Native children of a kit window: a toolkit widget that follows the control it stands for.
#include "gtk_fixture.h"
#include "platform/kit/box.h"

namespace kit_gtk_test {
namespace {

using NativeChildTest = GtkKitTest;

TEST_F(NativeChildTest, WidgetFollowsItsControlsRectangleVisibilityAndTheWindowsState) {
  TestForm* form = OpenForm({100, 100, 420, 300});
  ui::Control* button = form->FindControl(L"btn_ok");
  ASSERT_NE(button, nullptr);
  GtkWidget* child = gtk_drawing_area_new();
  g_object_ref_sink(child);
  ASSERT_TRUE(form->AttachNativeChild(button, child));
  EXPECT_FALSE(form->AttachNativeChild(button, child));  // one parent only
  button->Invalidate();
  const ui::UiRect rc = button->GetPos();
  // Where the widget shows in the window's client area.
  auto placed = [&] {
    int x = -1;
    int y = -1;
    gtk_widget_translate_coordinates(child, gtk_widget_get_toplevel(child), 0, 0, &x, &y);
    return ui::UiRect(x, y, x + gtk_widget_get_allocated_width(child), y + gtk_widget_get_allocated_height(child));
  };
  RunUntil([&] { return gtk_widget_get_mapped(child) && placed() == rc; });
  EXPECT_TRUE(gtk_widget_get_mapped(child));
  EXPECT_EQ(placed(), rc);

  button->SetVisible(false);
  ASSERT_TRUE(RunUntil([&] { return !gtk_widget_get_visible(child); }));
  button->SetVisible(true);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(child); }));

  form->EnableWindow(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(child));
  form->EnableWindow(true);
  EXPECT_TRUE(gtk_widget_get_sensitive(child));

  // The control goes, and the widget with it.
  form->GetRoot()->Remove(button);
  EXPECT_EQ(gtk_widget_get_parent(child), nullptr);
  g_object_unref(child);
}

}  // namespace
}  // namespace kit_gtk_test
