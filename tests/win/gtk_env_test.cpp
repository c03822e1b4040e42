#include "platform/win/gtk_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
