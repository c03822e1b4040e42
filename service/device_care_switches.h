#pragma once
// The backups and clone restores the service keeps for each account, the authorisation times
// it counts on, and what tests switch on them: how long a backup or a restore takes on the
// service clock, backups and restores that fail, a full backup room, list data sent as one
// object. A ServiceContext store; thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace service {

class DeviceCareSwitches {
 public:
  struct Backup {
    std::int64_t backId = 0;
    std::int64_t userId = 0;
    std::int32_t equipmentId = 0;
    std::string backName;
    std::string sourceDevice;  // the phone's name and pad code when it was backed up
    std::string supplierType;
    std::int64_t createdMs = 0;
    bool failing = false;
  };
  struct Clone {
    std::int64_t userId = 0;
    std::int64_t backId = 0;
    std::int32_t equipmentId = 0;
    std::string padCode;
    std::string supplierType;
    std::string sourceDevice;
    std::int64_t createdMs = 0;
    bool failing = false;
  };

  // Switches, read by the routes under the lock.
  std::int64_t backupDurationMs = 5000;  // a backup turns from 1 to 2 (or 4) this long after it began
  std::int64_t cloneDurationMs = 5000;   // a restore likewise
  std::set<std::int32_t> failingBackups;  // equipment ids whose next backups fail
  std::set<std::int32_t> failingClones;   // equipment ids whose restores fail
  int backupRoom = 5;                      // backups one account may keep
  bool listsAsObject = false;              // backList and cloneList answer their first record alone

  std::mutex lock;
  std::vector<Backup> backups;  // oldest first
  std::vector<Clone> clones;    // oldest first
  std::int64_t nextBackId = 9001;

  std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           offsetMs_;
  }
  // Moves the service clock on.
  void advance(std::chrono::milliseconds delta) {
    std::lock_guard<std::mutex> guard(lock);
    offsetMs_ += delta.count();
  }

 private:
  std::int64_t offsetMs_ = 0;
};

}  // namespace service
