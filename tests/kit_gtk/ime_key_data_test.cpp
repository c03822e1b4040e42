// Characters that the input method commits: the one of a plain key keeps that key's data (its
// scan code included), so handlers that tell keys apart by scan code see it as without an input
// method; text committed outside a key press comes with no key of its own.
#include <algorithm>

#include "gtk_fixture.h"

namespace kit_gtk_test {
namespace {

using ImeKeyDataTest = GtkKitTest;

TEST_F(ImeKeyDataTest, APlainKeysCommittedCharacterKeepsItsScanCode) {
  TestForm* form = OpenForm({60, 60, 380, 260});
  ui::RichEdit* edit = form->edit();
  ASSERT_NE(edit, nullptr);
  const ui::UiPoint pt = CentreOf(form, edit);
  ClickAt(pt.x, pt.y);
  ASSERT_TRUE(RunUntil([&] { return edit->IsFocused(); }));

  Xdo({"type", "--delay", "15", "a"});
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() == L"a"; }));
  auto char_a = std::find_if(form->messages.begin(), form->messages.end(),
                             [](const Message& m) { return m.msg == WM_CHAR && m.wparam == L'a'; });
  ASSERT_NE(char_a, form->messages.end());
  EXPECT_EQ((char_a->lparam >> 16) & 0xFF, 0x1E);

  g_signal_emit_by_name(form->gtk()->im_context(), "commit", "中");
  ASSERT_TRUE(RunUntil([&] { return edit->GetText() == L"a中"; }));
  auto char_zh = std::find_if(form->messages.begin(), form->messages.end(),
                              [](const Message& m) { return m.msg == WM_CHAR && m.wparam == L'中'; });
  ASSERT_NE(char_zh, form->messages.end());
  EXPECT_EQ(char_zh->lparam, 1);
}

}  // namespace
}  // namespace kit_gtk_test
