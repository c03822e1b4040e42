#pragma once
// The four requests of the cloud macro list, and where they go. The list, the rename and the
// delete run on the API manager's workers and end in exactly one of their callbacks there (none
// while the sign-in is expired, when the program restarts); the add runs on the calling thread.
#include <cstdint>
#include <functional>
#include <string>

#include "macro/macro_list.h"

class HttpManager;
class UploadManager;

struct MacroServer {
  HttpManager* http = nullptr;
  std::string apiBase;  // without a trailing slash
  UploadManager* uploads = nullptr;
  // The process's API manager, upload manager and the environment's API base.
  static MacroServer process();
};

// How a request ended: accepted, refused (the server's code and message, or an empty reply as
// code -1), or cut (no reply at all).
struct MacroReply {
  enum Kind { kAccepted, kRefused, kCut };
  Kind kind = kCut;
  int code = 0;
  std::wstring message;
};

// "/macro/list" {"pageNo": 1, "pageSize": 999}; the entries (paths in folder) come with an
// accepted reply.
void requestMacroList(const MacroServer& server, const std::filesystem::path& folder,
                      std::function<void(const MacroReply&, const MacroEntries&)> done);
// "/macro/edit" {"name", "id"}.
void requestEditMacro(const MacroServer& server, const std::wstring& name, std::int32_t cloudId,
                      std::function<void(const MacroReply&)> done);
// GET "/macro/deleteById?id=".
void requestDeleteMacro(const MacroServer& server, std::int32_t cloudId, std::function<void(const MacroReply&)> done);
// "/macro/add" {"name", "link", "timeSeconds": durationMs / 1000}, on the calling thread.
MacroReply addMacroSync(const MacroServer& server, const std::wstring& name, const std::wstring& link,
                        std::uint32_t durationMs);

// UI thread, the main window's start: the shared list becomes entries, then every listed macro
// is marked idle in "macro_state.ini".
void applyStartupMacroList(const MacroEntries& entries);
