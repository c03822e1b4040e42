/*
 * Keeps the stored input-method mode and one server record in agreement through reads and uploads.
 * A local change is stored and applied first, then marked dirty and uploaded; a read applies the
 * server's mode only when no local change is pending. The generation counter tells whether the
 * user changed the mode while a request was under way, and the record id from a valid read is
 * needed before an upload can go out. Replies are decoded in the request callbacks and posted to
 * the UI thread, where the state changes.
 */
#include "main/input_method_sync.h"

#include <chrono>

#include "core/app_environment.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/text_encoding.h"
#include "main/json_read.h"
#include "net/http_manager.h"
#include "platform/base/clock.h"
#include "platform/base/thread_registry.h"

using namespace main_json;

namespace {

constexpr std::int64_t kThrottleMs = 300000;

// The interval since the last valid read is measured on the clock of the message loops, which
// tests move by hand; it does not jump with the wall clock.
std::int64_t monotonicMs() {
  // The added 1 keeps the result above zero when the clock stands at its epoch, because
  // lastReadMs_ uses 0 for no valid read.
  return std::chrono::duration_cast<std::chrono::milliseconds>(nbase::GetClock().Now().time_since_epoch()).count() + 1;
}

void runOnce(const std::function<void()>& completion) {
  if (completion) completion();
}

}  // namespace

// A stored value other than 1 reads as 0, so callers get only the two valid modes.
int isLocalInputMethodMode() { return StorageManager::instance().getInt("setting_input_method_mode", 0) == 1 ? 1 : 0; }

const char* inputMethodModeName(int mode) { return mode == 1 ? "local" : "cloud"; }

void setInputMethodMode(int mode) { StorageManager::instance().setInt("setting_input_method_mode", mode); }

InputMethodSync::InputMethodSync(HttpManager* http, std::string url, Hooks hooks)
    : http_(http), url_(std::move(url)), hooks_(std::move(hooks)) {}

void InputMethodSync::reset() {
  // Cancelling comes first: replies already under way can no longer reach the state cleared below,
  // and their completions are dropped with them.
  flag_.Cancel();
  configId_ = 0;
  useRealMachineClipboard_ = 0;
  generation_ = 0;
  dirty_ = uploading_ = reading_ = readDone_ = false;
  lastReadMs_ = 0;
}

void InputMethodSync::read(std::function<void()> completion) {
  // A second caller does not wait for the read under way; its completion runs at once.
  if (reading_) {
    runOnce(completion);
    return;
  }
  const bool initial = !readDone_;
  // Once a first read has succeeded, a pending change with a known id is sent instead of fetching
  // a server value that would be ignored anyway.
  if (!initial && dirty_ && configId_ > 0) {
    if (!uploading_) {
      upload(std::move(completion));
    } else {
      runOnce(completion);
    }
    return;
  }
  // Remembered so that onRead can detect a change made during the request: sent at generation 3
  // and answered at 4, the reply's mode is discarded.
  const std::uint64_t generation = generation_;
  const char* phase = initial ? "login-initial" : "runtime-refresh";
  kavo::info("Input method config read requested phase={} versionCode={} dirty={}", phase, AppEnvironment::versionCode(), dirty_);
  reading_ = true;
  auto onValid = flag_.ToWeakCallback([this, generation, initial, completion](const ReadResult& result) {
    onRead(result, generation, initial, completion);
  });
  // Every failure path ends here. It must clear reading_, or later reads would return without a
  // request; lastReadMs_ stays as it was, so a failure does not start the throttle.
  auto onOther = flag_.ToWeakCallback([this, completion] { finishRead(completion); });
  http_->http_get(
      url_,
      [onValid, onOther](const Json::Value& reply) {
        const Json::Value& data = member(reply, "data");
        // The object check comes first because indexing another JSON type by name would fail. An
        // id of 0 or less is refused, since configId_ uses 0 for unknown.
        const bool valid = data.isObject() && data["localInputMethod"].isInt() && data["id"].isInt64() &&
                           data["id"].asInt64() > 0 && data["useRealMachineClipboard"].isInt();
        if (!valid) {
          kavo::error("Input method config response invalid; keep local mode={}", inputMethodModeName(isLocalInputMethodMode()));
          nbase::PostTask(0, [onOther] { onOther(); });
          return;
        }
        ReadResult result;
        result.mode = data["localInputMethod"].asInt();
        result.id = data["id"].asInt64();
        result.clipboard = data["useRealMachineClipboard"].asInt();
        result.modifyTime = data["modifyTime"].isString() ? data["modifyTime"].asString() : "unknown";
        result.ts = readInt64(reply, "ts");
        nbase::PostTask(0, [onValid, result] { onValid(result); });
      },
      [onOther](int code, const std::wstring& message) {
        kavo::error("Input method config request failed code={} msg={}; keep local mode={}", code,
                    utils::wideToUtf8(message), inputMethodModeName(isLocalInputMethodMode()));
        nbase::PostTask(0, [onOther] { onOther(); });
      },
      true,
      [onOther](int code) {
        kavo::error("Input method config transport failed code={}; keep local mode={}", code,
                    inputMethodModeName(isLocalInputMethodMode()));
        nbase::PostTask(0, [onOther] { onOther(); });
      });
}

void InputMethodSync::finishRead(const std::function<void()>& completion) {
  reading_ = false;
  runOnce(completion);
}

void InputMethodSync::onRead(const ReadResult& result, std::uint64_t generation, bool initial,
                             const std::function<void()>& completion) {
  reading_ = false;
  kavo::info("Input method config read received phase={} modeValue={} modifyTime={} configId={} responseTs={}",
             initial ? "login-initial" : "runtime-refresh", result.mode, result.modifyTime, result.id, result.ts);
  // An unknown mode leaves the id, readDone_ and the read time untouched, so a failed first read
  // is still treated as the initial one next time.
  if (result.mode != 0 && result.mode != 1) {
    kavo::error("Input method config ignored invalidMode={}", result.mode);
    runOnce(completion);
    return;
  }
  // The id and clipboard value are taken even when the mode is not, because the next upload must
  // send both back.
  configId_ = result.id;
  useRealMachineClipboard_ = result.clipboard;
  lastReadMs_ = monotonicMs();
  readDone_ = true;
  const bool localWriteAfterRequest = generation_ != generation;
  if (localWriteAfterRequest || dirty_) {
    kavo::info("Input method config read kept local pending mode={} localWriteAfterRequest={} configIdPresent={}",
               inputMethodModeName(isLocalInputMethodMode()), localWriteAfterRequest, configId_ > 0);
    // The completion does not wait for this upload; it reports only the end of the read.
    if (dirty_ && !uploading_ && configId_ > 0) upload({});
    runOnce(completion);
    return;
  }
  // Taken before the store is overwritten, as it is the only way to tell whether sessions need the
  // new mode.
  const int old = isLocalInputMethodMode();
  setInputMethodMode(result.mode);
  applyMode(result.mode, result.mode != old);
  kavo::info("Input method config applied source=backend mode={} changed={}", inputMethodModeName(result.mode),
             result.mode != old);
  runOnce(completion);
}

void InputMethodSync::upload(std::function<void()> completion) {
  if (!dirty_ || uploading_) {
    runOnce(completion);
    return;
  }
  // Without an id the change stays dirty and a read runs first; onRead then starts the upload. The
  // completion runs after that read, or at once if one is already under way.
  if (configId_ <= 0) {
    read(std::move(completion));
    return;
  }
  // The mode and its generation are captured together so that onUploaded can tell whether the
  // value sent is still the current one.
  const int mode = isLocalInputMethodMode();
  const std::uint64_t generation = generation_;
  Json::Value body(Json::objectValue);
  body["localInputMethod"] = mode;
  body["id"] = Json::Int64(configId_);
  body["useRealMachineClipboard"] = useRealMachineClipboard_;
  uploading_ = true;
  kavo::info("Input method config upload requested mode={} generation={}", inputMethodModeName(mode), generation);
  auto done = flag_.ToWeakCallback([this, generation, mode, completion] { onUploaded(generation, mode, completion); });
  auto failed = flag_.ToWeakCallback([this, generation, completion] { finishUpload(generation, completion); });
  http_->http_put(
      url_, jsonToString(body), [done](const Json::Value&) { nbase::PostTask(0, [done] { done(); }); },
      [failed, generation](int code, const std::wstring& message) {
        kavo::error("Input method config upload failed code={} msg={} generation={}", code, utils::wideToUtf8(message),
                    generation);
        nbase::PostTask(0, [failed] { failed(); });
      },
      true,
      [failed, generation](int code) {
        kavo::error("Input method config upload transport failed code={} generation={}", code, generation);
        nbase::PostTask(0, [failed] { failed(); });
      });
}

void InputMethodSync::onUploaded(std::uint64_t generation, int mode, const std::function<void()>& completion) {
  uploading_ = false;
  // Comparing the mode alone would not be enough: switching away and back during an upload
  // restores the mode but raises the generation by 2, so the change stays dirty and is sent again.
  const bool latest = generation_ == generation && isLocalInputMethodMode() == mode;
  if (latest) dirty_ = false;
  kavo::info("Input method config upload completed mode={} generation={} latest={}", inputMethodModeName(mode), generation,
             latest);
  // Sends the change that arrived during the finished upload, whose own upload call returned early
  // because uploading_ was set.
  if (dirty_) upload({});
  runOnce(completion);
}

// A failed upload keeps the change pending, so the next read uploads it instead of putting
// the server's older value back; it is retried at once only when a newer change is waiting.
// The record id is read again first: a record the server replaced would refuse every later
// upload of the old id.
void InputMethodSync::finishUpload(std::uint64_t generation, const std::function<void()>& completion) {
  uploading_ = false;
  configId_ = 0;
  // With the id now 0, this call goes through read, and onRead uploads once a valid id arrives.
  if (generation_ != generation) upload({});
  runOnce(completion);
}

void InputMethodSync::changeLocally(int mode) {
  if (mode != 0 && mode != 1) {
    kavo::error("Input method user setting ignored invalidMode={}", mode);
    return;
  }
  const int old = isLocalInputMethodMode();
  setInputMethodMode(mode);
  applyMode(mode, mode != old);
  // Raised before upload, which captures it. Picking the mode already in use also counts as a
  // change and is sent.
  ++generation_;
  dirty_ = true;
  kavo::info("Input method changed locally mode={} cloudSync=pending generation={}", inputMethodModeName(mode), generation_);
  upload({});
}

void InputMethodSync::refresh(const char* source) {
  // After a valid read at 1000 ms, a refresh at 300999 is skipped and one at 301000 reads again. A
  // pending change bypasses the wait.
  if (lastReadMs_ > 0 && monotonicMs() - lastReadMs_ < kThrottleMs && !dirty_) return;
  kavo::info("Input method config refresh triggered source={} dirty={}", source ? source : "unknown", dirty_);
  read({});
}

// The option is selected again even when the mode is unchanged, while sessions are touched only on
// a real change. The mode must be stored before this call, because the hooks are given no value.
void InputMethodSync::applyMode(int, bool changed) {
  if (hooks_.updateOptions) hooks_.updateOptions();
  if (changed && hooks_.applyToSessions) hooks_.applyToSessions();
}
