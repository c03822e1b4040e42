// The client's windows paint every pixel themselves, so it has GTK read its theme only once a
// window has painted, and that window does not wait for it; a widget GTK draws itself has it at
// once. This program puts the theme off as the client does, before it has threads.
#include <cstdlib>
#include <string_view>

#include "gtk_fixture.h"
#include "platform/kit/gtk/gtk_file_chooser.h"
#include "platform/win/gtk_env.h"

extern char** environ;

namespace kit_gtk_test {
namespace {

using GtkThemeTest = GtkKitTest;

[[gnu::constructor]] void putThemeOff() { win::PutThemeOff(); }

// The alpha of a GTK window's background: 0 without a theme, opaque with the real one.
double windowBackgroundAlpha() {
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA* colour = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL, "background-color", &colour,
                        nullptr);
  const double alpha = colour ? colour->alpha : -1;
  if (colour) gdk_rgba_free(colour);
  gtk_widget_destroy(probe);
  return alpha;
}

bool themePutOff() {
  const char* theme = std::getenv("GTK_THEME");
  return theme && std::string_view(theme) == "razavarireva-unthemed";
}

TEST_F(GtkThemeTest, GtkReadsItsThemeOnceTheFirstWindowHasPainted) {
  if (!themePutOff()) GTEST_SKIP() << "the user's own GTK_THEME rules";
  EXPECT_EQ(windowBackgroundAlpha(), 0.0);

  struct Seen {
    bool painted = false;
    bool themeAfterPaint = false;
    bool themed = false;
  } seen;
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                   G_CALLBACK(+[](GObject*, GParamSpec*, Seen* s) {
                     s->themed = true;
                     s->themeAfterPaint = s->painted;
                   }),
                   &seen);
  char** const environment = environ;

  auto* form = new TestForm();
  ASSERT_NE(form->Create(nullptr, L"TestForm", WS_POPUP, 0, {100, 100, 400, 300}), nullptr);
  forms_.push_back(form);
  alive_[form] = form->GetWeakFlag();
  g_signal_connect_after(form->gtk()->gtk_window(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, Seen* s) {
                           s->painted = true;
                           return FALSE;
                         }),
                         &seen);
  form->ShowWindow();
  ASSERT_TRUE(RunUntil([&] { return seen.themed; }, 10s));
  g_signal_handlers_disconnect_matched(gtk_settings_get_default(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       &seen);
  EXPECT_TRUE(seen.themeAfterPaint);
  EXPECT_GT(windowBackgroundAlpha(), 0.9);
  // GTK programs this one starts take the theme the user's settings name.
  EXPECT_STREQ(std::getenv("GTK_THEME"), "");
  EXPECT_EQ(environ, environment);
}

TEST_F(GtkThemeTest, TheFileChooserHasTheThemeBeforeAnyWindowHasPainted) {
  if (!themePutOff()) GTEST_SKIP() << "the user's own GTK_THEME rules";
  bool done = false;
  ui::gtk::ShowFileChooser({}, [&](std::vector<std::wstring>) { done = true; });
  EXPECT_GT(windowBackgroundAlpha(), 0.9);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
  }
  g_list_free(toplevels);
  EXPECT_TRUE(RunUntil([&] { return done; }));
}

}  // namespace
}  // namespace kit_gtk_test
