#pragma once
// Opening a media library at run time, for the loaders beside this file. The codec and sound
// libraries bring some fifty shared libraries with them, which the login window would otherwise
// wait for though only a phone's streams use them: they open on the first stream instead.
#include <string>

namespace media {

// The library by its versioned name, its symbols kept to itself; nullptr, with the loader's
// reason in `error`, when it cannot be opened. Any thread.
void* OpenSharedLibrary(const char* soname, std::string& error);
// The address of `name` in `library`; nullptr, with `error` naming what is missing, when it has
// none.
void* FindSymbol(void* library, const char* soname, const char* name, std::string& error);
// Logs once that `family` cannot be used, and why; each loader calls it from its open-once.
void LogUnavailable(const char* family, const std::string& error);

}  // namespace media
