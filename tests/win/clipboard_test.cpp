/*
 * Checks clipboard text and change notices between this process and a helper program that reads or
 * owns the clipboard. The main loop has to run while the two exchange text, because an X selection
 * is served by its owner on request and the helper's exit also arrives through the loop. Helper
 * gathers the exit status and output that the tests compare.
 */
#include "platform/win/clipboard.h"

#include <glib.h>

#include <string>

#include "display_fixture.h"

namespace {

// Starts the helper program; its exit and output are collected by the main loop.
struct Helper {
  GPid pid = 0;
  bool exited = false;
  int status = -1;
  std::string output;
  GIOChannel* out = nullptr;

  bool Start(std::initializer_list<const char*> args) {
    std::vector<gchar*> argv{const_cast<gchar*>(KAVO_CLIP_HELPER)};
    for (const char* a : args) argv.push_back(const_cast<gchar*>(a));
    argv.push_back(nullptr);
    int out_fd = -1;
    // The child must stay unreaped here, or the child watch below could not collect its status.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &pid, nullptr, &out_fd, nullptr, nullptr)) {
      return false;
    }
    out = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(out, TRUE);
    // Without this flag, Drain would block the main loop while the helper has nothing to say.
    g_io_channel_set_flags(out, G_IO_FLAG_NONBLOCK, nullptr);
    // The watch keeps a plain pointer to this Helper, which must stay at its address until the
    // exit is delivered.
    g_child_watch_add(
        pid,
        [](GPid p, gint st, gpointer self) {
          auto* h = static_cast<Helper*>(self);
          h->status = st;
          h->exited = true;
          g_spawn_close_pid(p);
        },
        this);
    return true;
  }

  void Drain() {
    char buf[256];
    gsize n = 0;
    while (g_io_channel_read_chars(out, buf, sizeof buf, &n, nullptr) == G_IO_STATUS_NORMAL && n) {
      output.append(buf, n);
    }
  }

  ~Helper() {
    if (out) g_io_channel_unref(out);
  }
};

using ClipboardTest = DisplayTest;

TEST_F(ClipboardTest, TextSetHereIsReadByAnotherProgram) {
  const std::wstring text = L"剪贴板 round trip ✓ 😀";
  ASSERT_TRUE(win::SetClipboardText(text));
  Helper helper;
  ASSERT_TRUE(helper.Start({"get"}));
  ASSERT_TRUE(RunLoopUntil([&] {
    helper.Drain();
    return helper.exited;
  }));
  helper.Drain();
  // This is the raw wait status, not the exit code: the helper's exit 2 for no text would appear
  // as 512.
  EXPECT_EQ(helper.status, 0);
  EXPECT_EQ(helper.output, "剪贴板 round trip ✓ 😀");
  EXPECT_EQ(win::GetClipboardText(), text);
}

TEST_F(ClipboardTest, ChangeByAnotherProgramIsNoticedAndRead) {
  int changes = 0;
  int id = win::AddClipboardListener([&] { ++changes; });
  ASSERT_NE(id, 0);
  Helper helper;
  ASSERT_TRUE(helper.Start({"set", "外部的文本"}));
  ASSERT_TRUE(RunLoopUntil([&] { return changes > 0 && win::GetClipboardText() == L"外部的文本"; }));

  // Taking the clipboard back ends the helper's ownership, and it exits.
  int before = changes;
  ASSERT_TRUE(win::SetClipboardText(L"mine"));
  ASSERT_TRUE(RunLoopUntil([&] { return helper.exited && changes > before; }));
  EXPECT_EQ(win::GetClipboardText(), L"mine");

  win::RemoveClipboardListener(id);
  int after_remove = changes;
  ASSERT_TRUE(win::SetClipboardText(L"again"));
  // The condition never holds, so the loop runs for the whole timeout and a late notice would
  // still be counted.
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(changes, after_remove);
}

}  // namespace
