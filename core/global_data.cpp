#include "core/global_data.h"

#include "core/storage_manager.h"

std::shared_ptr<PadInfo> DeviceTables::findPad(int equipmentId) const {
  const auto found = padInfos.find(equipmentId);
  return found == padInfos.end() ? nullptr : found->second;
}

std::shared_ptr<GroupInfo> DeviceTables::findGroup(std::int64_t groupId) const {
  const auto found = groupInfos.find(groupId);
  return found == groupInfos.end() ? nullptr : found->second;
}

GlobalData::ShownTicks GlobalData::countShownTicks() {
  ShownTicks counts;
  auto tables = devices();
  for (int id : shownPadIds_) {
    if (id == 0) continue;
    const auto pad = tables->findPad(id);
    if (!pad) continue;
    ++counts.shown;
    if (pad->selected) ++counts.ticked;
  }
  return counts;
}

GlobalData& GlobalData::instance() {
  static GlobalData data(StorageManager::instance());
  return data;
}

GlobalData::GlobalData(StorageManager& storage) { loadFromStorage(storage); }

void GlobalData::updateUser(const std::function<void(UserInfo&)>& change) {
  std::lock_guard<std::mutex> guard(userMutex_);
  change(*user_);
}

// The session and key-map types are completed by their own subsystems; the shared pointers
// that hold them carry their deleters, so no definition is needed here.
GlobalData::~GlobalData() = default;

void GlobalData::loadFromStorage(StorageManager& storage) {
  user_ = std::make_unique<UserInfo>();
  // Read whole: a 64-bit id written by the login is kept, and an old 32-bit value reads the same.
  user_->userId = storage.getInt64("userId", 0);
  user_->token = storage.getString("token", "");
  user_->mobilePhone = storage.getString("mobilePhone", "");
  user_->nickName = storage.getString("nickName", "");
  user_->userImg = storage.getString("userImg", "");
  user_->accountBalance = storage.getInt64("accountBalance", 0);
  user_->couponNumber = storage.getInt("couponNumber", 0);

  commonConfig_ = std::make_unique<CommonConfigInfo>();
  systemConfig_ = std::make_unique<SystemConfigInfo>();
  viewState_ = std::make_unique<ViewStateInfo>();
  viewState_->currentGroupId = -10000;

  int cardScale = storage.getInt("card_scale", 0);
  if (cardScale == 3) {
    cardScale = 2;
    storage.setInt("card_scale", 2);
  } else if (cardScale < 0 || cardScale > 2) {
    cardScale = 0;
  }
  viewState_->cardScale = cardScale;
  viewState_->cardDirection = storage.getInt("card_dirction", 0);
}
