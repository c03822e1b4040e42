/*
 * Wraps the dynamic loader's calls so that a failure comes back as a null pointer with a readable
 * reason.
 */
#include "platform/base/shared_library.h"

#include "platform/base/log_sink.h"

#include <dlfcn.h>

namespace nbase {

void* OpenSharedLibrary(const char* soname, std::string& error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    // dlerror may return null, which must not be assigned to a std::string, so a text built here
    // takes its place.
    error = why ? why : std::string(soname) + " cannot be opened";
  }
  return library;
}

void* FindSymbol(void* library, const char* soname, const char* name, std::string& error) {
  void* symbol = dlsym(library, name);
  if (!symbol) error = std::string(soname) + " has no " + name;
  return symbol;
}

void LogUnavailable(const char* family, const std::string& error) {
  Log(LogLevel::kError, std::string(family) + " cannot be used: " + error);
}

}  // namespace nbase
