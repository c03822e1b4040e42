#include "video/camera_source.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

#include "core/log.h"

namespace {

// What video/camera_io builds, and the one function it exports.
constexpr const char* kModuleName = "libkavo_camera_io.so";
constexpr const char* kMakeCamera = "kavo_make_v4l2_camera";

// A camera of the module, or none. The module stays loaded for the rest of the process: cameras
// it made may still be in use, and videoio's backends are not made to be unloaded.
std::unique_ptr<CameraSource> loadCamera(const std::filesystem::path& module) {
  // A relative name would be looked for along the library search path or from the working folder.
  if (!module.is_absolute()) {
    kavo::error("camera module path is not absolute: {}", module.string());
    return nullptr;
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    kavo::error("camera module cannot be loaded: {}", why ? why : module.string());
    return nullptr;
  }
  auto make = reinterpret_cast<CameraSource* (*)()>(::dlsym(handle, kMakeCamera));
  if (!make) {
    kavo::error("camera module {} has no {}", module.string(), kMakeCamera);
    ::dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<CameraSource>(make());
}

// Loads the module on its first open; until a camera of the module exists it is a camera that
// cannot be opened.
class ModuleCamera : public CameraSource {
 public:
  explicit ModuleCamera(std::filesystem::path module) : module_(std::move(module)) {}

  bool open(int index) override {
    if (!camera_) camera_ = loadCamera(module_);
    return camera_ && camera_->open(index);
  }
  bool isOpened() const override { return camera_ && camera_->isOpened(); }
  bool set(int property, double value) override { return camera_ && camera_->set(property, value); }
  double get(int property) const override { return camera_ ? camera_->get(property) : 0; }
  bool read(CameraFrame& frame) override { return camera_ && camera_->read(frame); }
  void release() override {
    if (camera_) camera_->release();
  }

 private:
  std::filesystem::path module_;
  std::unique_ptr<CameraSource> camera_;  // made by the module on the first open
};

}  // namespace

std::filesystem::path cameraModulePath() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : program.parent_path() / kModuleName;
}

std::unique_ptr<CameraSource> makeV4l2Camera(std::filesystem::path module) {
  return std::make_unique<ModuleCamera>(std::move(module));
}

std::unique_ptr<CameraSource> makeV4l2Camera() { return makeV4l2Camera(cameraModulePath()); }
