// GTK's file chooser as the kit opens it over a window: it takes the keyboard at once, so that
// Escape typed straight away closes it with nothing chosen rather than reaching its owner.
#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "platform/kit/gtk/gtk_file_chooser.h"

namespace kit_gtk_test {
namespace {

using GtkFileChooserTest = GtkKitTest;

TEST_F(GtkFileChooserTest, TheChooserTakesTheKeyboardWhenItOpens) {
  TestForm* form = OpenForm({100, 100, 500, 400});
  ASSERT_NE(form, nullptr);
  nim_comp::FileDialogRequest request;
  request.parent = form->GetHWND();
  request.title = L"选择文件";
  bool done = false;
  std::vector<std::wstring> chosen{L"not yet"};
  ui::gtk::ShowFileChooser(request, [&](std::vector<std::wstring> paths) {
    done = true;
    chosen = std::move(paths);
  });
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(RunUntil([&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) dialog = GTK_WINDOW(l->data);
    }
    g_list_free(toplevels);
    return dialog != nullptr;
  }));
  DrainX();
  Xdo({"key", "Escape"});
  EXPECT_TRUE(RunUntil([&] { return done; }));
  EXPECT_TRUE(chosen.empty());
  EXPECT_FALSE(form->Received(WM_KEYDOWN)) << "the key reached the window under the chooser";
}

}  // namespace
}  // namespace kit_gtk_test
