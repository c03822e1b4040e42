// The PC's cameras come from a module loaded on the first open: a program starts without OpenCV
// videoio, and a module that is missing or broken fails the open as a camera that cannot be
// opened does, never the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "capture_test_support.h"
#include "video/camera_capturer.h"
#include "video_test_support.h"

namespace video_test {
namespace {

// An index no test machine has a camera at.
constexpr int kNoSuchCamera = 99;

// Whether a file whose path holds `name` is mapped into this process.
bool isMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(name) != std::string::npos) return true;
  }
  return false;
}

// A real shared library that has no camera entry: the one holding libm's cbrt.
std::filesystem::path libraryWithoutTheEntry() {
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cbrt)), &info);
  return info.dli_fname ? info.dli_fname : "";
}

// Runs the child side in a fresh process of this program and returns what it printed.
std::string runModuleChild() {
  return runCommand("KAVO_VIDEO_TEST_CHILD=1 '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                    "' --gtest_filter=CameraModuleChild.LoadsOnTheFirstOpen 2>&1");
}

TEST(CameraModule, AModuleThatCannotBeLoadedFailsTheOpenAsACameraThatCannotOpen) {
  const std::filesystem::path notALibrary =
      std::filesystem::temp_directory_path() / ("kavo-not-a-module-" + std::to_string(::getpid()) + ".so");
  std::ofstream(notALibrary) << "not a shared library\n";
  const struct {
    const char* name;
    std::filesystem::path module;
  } cases[] = {
      {"missing", cameraModulePath().parent_path() / "no-such-camera-module.so"},
      {"not a shared library", notALibrary},
      {"a library without the camera entry", libraryWithoutTheEntry()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.module.is_absolute()) << c.module;
    LogCapture log;
    CameraCapturer capturer(makeV4l2Camera(c.module));
    EXPECT_FALSE(capturer.init(0, 640, 480, 30, 2000000));
    EXPECT_EQ(capturer.getLastError(), "无法打开摄像头设备");
    EXPECT_FALSE(capturer.start([](int, const char*, int) {}));
    EXPECT_EQ(capturer.getLastError(), "视频采集器未初始化");
    // The log says why, for whoever finds the camera dead.
    EXPECT_EQ(log.lines("camera module").size(), 1u) << log.text();
  }
  std::filesystem::remove(notALibrary);
}

// The child side: what this process has mapped at start, once a camera is made, and once it
// has been opened.
TEST(CameraModuleChild, LoadsOnTheFirstOpen) {
  if (!std::getenv("KAVO_VIDEO_TEST_CHILD")) {
    GTEST_SKIP() << "run by CameraModule.ProgramStartsWithoutVideoIoAndLoadsItOnTheFirstOpen";
  }
  std::printf("start videoio=%d\n", isMapped("libopencv_videoio"));
  auto camera = makeV4l2Camera();
  std::printf("made module=%d\n", isMapped("libkavo_camera_io"));
  camera->open(kNoSuchCamera);
  std::printf("opened module=%d videoio=%d\n", isMapped("libkavo_camera_io"), isMapped("libopencv_videoio"));
}

TEST(CameraModule, ProgramStartsWithoutVideoIoAndLoadsItOnTheFirstOpen) {
  ASSERT_TRUE(std::filesystem::exists(cameraModulePath())) << cameraModulePath();
  const std::string out = runModuleChild();
  EXPECT_NE(out.find("start videoio=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("made module=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("opened module=1 videoio=1\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace video_test
