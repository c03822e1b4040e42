#include "platform/win/gtk_env.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace {

// Threads of the kit (picture loading, text preparation) read the environment while the UI
// thread starts GTK: the start must not move the environment under them.
TEST(GtkEnv, StartingGtkLeavesTheEnvironmentWhereItIs) {
  const char* gl = std::getenv("GDK_GL");
  ASSERT_NE(gl, nullptr) << "GTK's GL is turned off before the process has threads";
  char** const before = environ;
  std::size_t count = 0;
  while (before[count]) ++count;
  win::EnsureGtk();
  EXPECT_EQ(environ, before);
  std::size_t after = 0;
  while (environ[after]) ++after;
  EXPECT_LE(after, count);
}

// The program begins GTK while another thread sets logging up: beginning it ahead logs nothing,
// even without a display, and the first check after it still tells that there is none. In a
// process of its own, which has never started GTK.
TEST(GtkEnvDeathTest, StartingAheadLogsNothingAndTheFirstCheckTellsOfNoDisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("gtk_env", lines));
        win::StartGtkAhead();
        const std::size_t ahead = lines->last_raw().size();
        const bool up = win::EnsureGtk();
        win::EnsureGtk();
        const std::size_t told = lines->last_raw().size();
        std::_Exit(ahead == 0 && !up && told == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
