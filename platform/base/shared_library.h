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

// A loader's table of one library's calls, and whether every call was found.
template <typename Functions>
struct OpenedFunctions {
  Functions functions;
  bool ok = false;
};

// Opens `soname` and fills the table through lookup(library, soname, functions, error), which
// says whether all is there (NBASE_LOOKUP_SYMBOL expands a loader's list inside it); logs once
// for `family` when the library or a call is missing. A loader calls it from its open-once.
template <typename Functions, typename Lookup>
OpenedFunctions<Functions> OpenFunctions(const char* soname, const char* family, Lookup lookup) {
  OpenedFunctions<Functions> opened;
  std::string error;
  void* library = OpenSharedLibrary(soname, error);
  opened.ok = library != nullptr && lookup(library, soname, opened.functions, error);
  if (!opened.ok) LogUnavailable(family, error);
  return opened;
}

}  // namespace nbase

// One (member, symbol) entry of a loader's list, looked up inside the lookup it gives
// OpenFunctions: the lookup's parameters are named library, soname, functions and error, and it
// holds a bool `found` that turns false at the first missing call.
#define NBASE_LOOKUP_SYMBOL(member, symbol)                                                                   \
  functions.member = reinterpret_cast<decltype(&::symbol)>(nbase::FindSymbol(library, soname, #symbol, error)); \
  found = found && functions.member;
// The same for a list whose members carry the symbols' own names.
#define NBASE_LOOKUP_NAME(name) NBASE_LOOKUP_SYMBOL(name, name)
