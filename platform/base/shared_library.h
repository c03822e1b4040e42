#pragma once
// Opening a library at run time, for the loaders of the libraries that only some work needs:
// each shared library the program links is loaded, bound and set up at every start, before the
// login window can show, though the codecs serve only a phone's streams and the HTTP library
// only requests, which run on workers once the window is up.
#include <string>

namespace nbase {

// The library by its versioned name, its symbols kept to itself; nullptr, with the loader's
// reason in `error`, when it cannot be opened. Any thread.
void* OpenSharedLibrary(const char* soname, std::string& error);
// The address of `name` in `library`; nullptr, with `error` naming what is missing, when it has
// none.
void* FindSymbol(void* library, const char* soname, const char* name, std::string& error);
// Logs once that `family` cannot be used, and why; each loader calls it from its open-once.
void LogUnavailable(const char* family, const std::string& error);

}  // namespace nbase
