/*
 * Builds the cloud macro requests and turns the HTTP manager's separate success, failure and
 * transport callbacks into one MacroReply. The three asynchronous requests share a callback slot
 * between their possible ends, and the first end empties it. The add fills a local result instead,
 * and applyStartupMacroList puts a fetched list into the shared records.
 */
#include "macro/forms/macro_server.h"

#include <memory>

#include "core/app_environment.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/macro_registration.h"
#include "core/text_encoding.h"
#include "macrofile/evr_file_info.h"
#include "macrofile/macro_files.h"
#include "net/http_manager.h"
#include "net/upload_manager.h"

namespace {

// Exactly one end reaches done, however the manager answers.
std::shared_ptr<std::function<void(const MacroReply&)>> once(std::function<void(const MacroReply&)> done) {
  // The callback sits behind a shared pointer so that all ends of a request see the same slot and
  // notice when it has been used.
  return std::make_shared<std::function<void(const MacroReply&)>>(std::move(done));
}

// The slot is emptied before the call, so a later end finds nothing to run. The explicit null is
// needed because a moved-from std::function has no specified content.
void finish(const std::shared_ptr<std::function<void(const MacroReply&)>>& done, MacroReply reply) {
  auto callback = std::move(*done);
  *done = nullptr;
  if (callback) callback(reply);
}

HttpFailureCallback refused(std::shared_ptr<std::function<void(const MacroReply&)>> done) {
  return [done](int code, const std::wstring& message) {
    finish(done, {MacroReply::kRefused, code, message});
  };
}

HttpTransportErrorCallback cut(std::shared_ptr<std::function<void(const MacroReply&)>> done) {
  return [done](int code) { finish(done, {MacroReply::kCut, code, L""}); };
}

}  // namespace

MacroServer MacroServer::process() {
  MacroServer server;
  server.http = &HttpManager::instance();
  server.apiBase = AppEnvironment::instance().apiBaseUrl();
  server.uploads = &UploadManager::instance();
  return server;
}

void requestMacroList(const MacroServer& server, const std::filesystem::path& folder,
                      std::function<void(const MacroReply&, const MacroEntries&)> done) {
  Json::Value body(Json::objectValue);
  body["pageNo"] = 1;
  body["pageSize"] = 999;
  // The slot's signature has no room for entries, so a refused or cut request reports an empty
  // list through this wrapper.
  auto end = once([done](const MacroReply& reply) { done(reply, {}); });
  server.http->http_post(
      server.apiBase + "/macro/list", jsonToString(body),
      [end, done, folder](const Json::Value& reply) {
        *end = nullptr;
        // Accepted means that the success callback ran; the code still comes from the reply, and
        // with a code other than 200 the entries are empty.
        done({MacroReply::kAccepted, jsonInt(reply, "code"), L""}, macroEntriesFromReply(reply, folder));
      },
      refused(end), false, cut(end));
}

void requestEditMacro(const MacroServer& server, const std::wstring& name, std::int32_t cloudId,
                      std::function<void(const MacroReply&)> done) {
  Json::Value body(Json::objectValue);
  body["name"] = utils::wideToUtf8(name);
  body["id"] = cloudId;
  auto end = once(std::move(done));
  server.http->http_post(
      server.apiBase + "/macro/edit", jsonToString(body),
      [end](const Json::Value& reply) { finish(end, {MacroReply::kAccepted, jsonInt(reply, "code"), L""}); },
      refused(end), false, cut(end));
}

void requestDeleteMacro(const MacroServer& server, std::int32_t cloudId, std::function<void(const MacroReply&)> done) {
  auto end = once(std::move(done));
  server.http->http_get(
      server.apiBase + "/macro/deleteById?id=" + std::to_string(cloudId),
      [end](const Json::Value& reply) { finish(end, {MacroReply::kAccepted, jsonInt(reply, "code"), L""}); },
      refused(end), false, cut(end));
}

MacroReply addMacroSync(const MacroServer& server, const std::wstring& name, const std::wstring& link,
                        std::uint32_t durationMs) {
  // Starts as kCut, so when neither callback runs the caller is told that no reply came.
  MacroReply result;
  server.http->http_post_sync(
      server.apiBase + "/macro/add", macroAddBody(name, utils::wideToUtf8(link), durationMs),
      [&result](const Json::Value& reply) { result = {MacroReply::kAccepted, jsonInt(reply, "code"), L""}; },
      [&result](int code, const std::wstring& message) { result = {MacroReply::kRefused, code, message}; });
  return result;
}

void applyStartupMacroList(const MacroEntries& entries) {
  auto& records = GlobalData::instance().macroRecords();
  // This copies shared pointers, so the shared list and the caller's list refer to the same entry
  // objects.
  records = entries;
  std::vector<std::wstring> names;
  names.reserve(records.size());
  for (const auto& entry : records) names.push_back(entry->name);
  writeMacroRunStates(names, false);
}
