/*
 * Opens the EGL and OpenGL ES libraries on first use and hands out tables of their functions. Each
 * table is a function-local static, so concurrent first calls open it once, and a failure is
 * remembered: later calls return nullptr without retrying.
 */
#include "platform/gfx/gl_library.h"

#include <string>

#include "platform/base/shared_library.h"

namespace gfx {

const EglFunctions* Egl() {
  static const auto once = nbase::OpenFunctions<EglFunctions>(
      "libEGL.so.1", "EGL", [](void* library, const char* soname, EglFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_EGL_FUNCTIONS(NBASE_LOOKUP_NAME)
        return found;
      });
  return once.ok ? &once.functions : nullptr;
}

const GlesFunctions* Gles() {
  static const auto once = nbase::OpenFunctions<GlesFunctions>(
      "libGLESv2.so.2", "OpenGL ES", [](void* library, const char* soname, GlesFunctions& functions, std::string& error) {
        bool found = true;
        KAVO_GLES_FUNCTIONS(NBASE_LOOKUP_NAME)
        return found;
      });
  return once.ok ? &once.functions : nullptr;
}

}  // namespace gfx
