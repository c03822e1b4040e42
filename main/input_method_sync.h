#pragma once
// The input-method setting ("setting_input_method_mode": 0 the phone's, 1 the computer's) kept
// in step with the user's record on the server: read at start and on each configuration
// refresh, a local change uploaded, the local choice winning while it is not yet on the server.
// UI thread only: the request callbacks on the token lane only decode and post their step here.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/callback.h"

class HttpManager;

int isLocalInputMethodMode();
const char* inputMethodModeName(int mode);
void setInputMethodMode(int mode);

class InputMethodSync {
 public:
  struct Hooks {
    std::function<void()> updateOptions;   // select the option of the stored mode
    std::function<void()> applyToSessions;  // the stored mode reaches every live session
  };

  // url: the record's address, "/user/system/config?versionCode=" with the version code.
  InputMethodSync(HttpManager* http, std::string url, Hooks hooks);

  // A window start: the state of the table reset, replies of earlier requests dropped.
  void reset();
  // Drops every pending reply (window close).
  void cancel() { flag_.Cancel(); }

  // completion runs once on the UI thread when the step is over (may be empty).
  void read(std::function<void()> completion);
  void upload(std::function<void()> completion);
  // The user picked a mode (0 or 1; others are refused).
  void changeLocally(int mode);
  // A read unless a valid one came within five minutes and nothing is pending.
  void refresh(const char* source);

  std::int64_t configId() const { return configId_; }  // 0 until a valid read, and after a failed upload
  bool dirty() const { return dirty_; }
  bool reading() const { return reading_; }
  bool uploading() const { return uploading_; }
  bool readDone() const { return readDone_; }

 private:
  struct ReadResult {
    int mode = 0;
    std::int64_t id = 0;
    int clipboard = 0;
    std::string modifyTime;
    std::int64_t ts = 0;
  };

  void onRead(const ReadResult& result, std::uint64_t generation, bool initial, const std::function<void()>& completion);
  void finishRead(const std::function<void()>& completion);
  void onUploaded(std::uint64_t generation, int mode, const std::function<void()>& completion);
  void finishUpload(std::uint64_t generation, const std::function<void()>& completion);
  void applyMode(int mode, bool changed);

  HttpManager* http_;
  std::string url_;
  Hooks hooks_;
  nbase::WeakCallbackFlag flag_;

  std::int64_t configId_ = 0;
  std::int32_t useRealMachineClipboard_ = 0;
  std::uint64_t generation_ = 0;
  bool dirty_ = false;
  bool uploading_ = false;
  bool reading_ = false;
  bool readDone_ = false;
  std::int64_t lastReadMs_ = 0;  // monotonic ms of the last valid read; 0 before
};
