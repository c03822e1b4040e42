#pragma once
// The process-wide store of what the windows of one login session share. Built once per
// process: logging out, switching account and an expired login restart the program.
//
// Thread confinement: the device and group tables are rebuilt by the device-list reply on its
// worker thread while the UI thread reads them, so they are reached only through devices(),
// which holds their lock for as long as the returned handle lives. The live sessions are
// likewise behind padControls(). When both are needed, take devices() first. The token-expired
// flag is atomic and the capture claim has its own lock. The session user is written on the UI
// thread only, through updateUser, under its lock; the UI thread may read user() directly, any
// other thread reads through readUser.
// Everything else is used on the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/capture_claim.h"
#include "core/config_records.h"
#include "core/group_info.h"
#include "core/pad_info.h"
#include "core/user_info.h"

class StorageManager;
class PadBase;
class KeyMapItem;
class EvrFileInfo;

// One clipboard-history entry; a locked entry survives clearing and is never dropped for room.
struct RecordInfo {
  std::string text;
  bool locked = false;
};

// A reference to a value that holds the value's lock until it goes out of scope.
template <typename T>
class Locked {
 public:
  Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

// The tables that each device-list reply rebuilds.
struct DeviceTables {
  std::vector<int> groupIds;  // in reply order
  std::unordered_map<std::int64_t, std::shared_ptr<GroupInfo>> groupInfos;
  std::vector<int> allPadIds;  // in reply order, placeholder 0 last
  std::unordered_map<std::string, int> padCodeToId;
  std::unordered_map<int, std::shared_ptr<PadInfo>> padInfos;
  // Moves whenever the views have something to redo: a list reply that changed a record, the
  // order or a group, or a device given a new instance by the client.
  std::uint64_t listRevision = 0;

  std::shared_ptr<PadInfo> findPad(int equipmentId) const;
  std::shared_ptr<GroupInfo> findGroup(std::int64_t groupId) const;
};

using PadControlMap = std::unordered_map<int, std::shared_ptr<PadBase>>;

class GlobalData {
 public:
  // The process-wide store over StorageManager::instance().
  static GlobalData& instance();

  // Builds a store and loads the remembered user and view settings from storage.
  explicit GlobalData(StorageManager& storage);
  ~GlobalData();
  GlobalData(const GlobalData&) = delete;
  GlobalData& operator=(const GlobalData&) = delete;

  std::unique_ptr<UserInfo>& user() { return user_; }
  // UI thread: changes the session user under its lock.
  void updateUser(const std::function<void(UserInfo&)>& change);
  // Any thread: read runs with the session user while its lock is held; copy out what is needed.
  template <typename F>
  auto readUser(F&& read) const {
    std::lock_guard<std::mutex> guard(userMutex_);
    return read(static_cast<const UserInfo&>(*user_));
  }
  std::unique_ptr<CommonConfigInfo>& commonConfig() { return commonConfig_; }
  std::unique_ptr<SystemConfigInfo>& systemConfig() { return systemConfig_; }
  std::unique_ptr<ViewStateInfo>& viewState() { return viewState_; }

  Locked<DeviceTables> devices() { return Locked<DeviceTables>(devicesMutex_, devices_); }
  Locked<PadControlMap> padControls() { return Locked<PadControlMap>(padControlsMutex_, padControls_); }

  std::vector<int>& shownPadIds() { return shownPadIds_; }
  // UI thread: visit(id, pad) for each shown device that is ticked, in the order shown, with the
  // devices lock held for the whole walk (the placeholder and devices without a record are
  // skipped). A visit that needs the sessions too may take padControls(): devices come first.
  template <typename Visit>
  void forEachTickedShownPad(Visit&& visit) {
    auto tables = devices();
    for (int id : shownPadIds_) {
      if (id == 0) continue;
      const auto pad = tables->findPad(id);
      if (pad && pad->selected) visit(id, pad);
    }
  }
  // UI thread: how many shown devices have a record, and how many of them are ticked.
  struct ShownTicks {
    int shown = 0;
    int ticked = 0;
  };
  ShownTicks countShownTicks();
  std::vector<int>& cardOrderIds() { return cardOrderIds_; }
  std::vector<std::shared_ptr<RecordInfo>>& clipboardHistory() { return clipboardHistory_; }
  std::vector<std::shared_ptr<KeyMapItem>>& keymapConfig() { return keymapConfig_; }
  std::unordered_map<int, std::string>& pendingRenames() { return pendingRenames_; }
  std::vector<std::shared_ptr<EvrFileInfo>>& macroRecords() { return macroRecords_; }
  // Which phone holds the PC's camera and microphone; any thread, under the claim's own lock.
  CaptureClaim& captureClaim() { return captureClaim_; }
  std::string captureOwnerPadCode() const { return captureClaim_.state().captureOwnerPadCode; }
  bool cameraBusy() const { return captureClaim_.state().cameraBusy; }
  bool microphoneBusy() const { return captureClaim_.state().microphoneBusy; }

  bool isTokenExpired() const { return tokenExpired_.load(); }
  void setTokenExpired(bool expired) { tokenExpired_.store(expired); }

 private:
  void loadFromStorage(StorageManager& storage);

  mutable std::mutex userMutex_;  // guards every write of *user_ and every read off the UI thread
  std::unique_ptr<UserInfo> user_;
  std::unique_ptr<CommonConfigInfo> commonConfig_;
  std::unique_ptr<SystemConfigInfo> systemConfig_;
  std::mutex devicesMutex_;
  DeviceTables devices_;
  std::vector<int> shownPadIds_;
  std::vector<int> cardOrderIds_;
  std::vector<std::shared_ptr<RecordInfo>> clipboardHistory_;
  std::mutex padControlsMutex_;
  PadControlMap padControls_;
  std::unique_ptr<ViewStateInfo> viewState_;
  std::atomic<bool> tokenExpired_{false};
  std::vector<std::shared_ptr<KeyMapItem>> keymapConfig_;
  std::unordered_map<int, std::string> pendingRenames_;
  std::vector<std::shared_ptr<EvrFileInfo>> macroRecords_;
  CaptureClaim captureClaim_;
};
