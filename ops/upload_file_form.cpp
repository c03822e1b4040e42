/*
 * Lists the user's uploaded files as tiles and sends the ticked ones to the selected devices as
 * install tasks. The list request starts in InitWindow; its reply is turned into records off the
 * UI thread and handed over by a posted task, which rebuilds the tiles. Confirming pairs each
 * chosen file with each selected device and sends the pairs in batches of whole devices. Replies
 * add to a progress record shared by the process, where a dispatch number tells the current
 * sending from earlier ones.
 */
#include "ops/upload_file_form.h"

#include <algorithm>
#include <mutex>

#include "core/crypto_utils.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/text_encoding.h"
#include "net/http_manager.h"
#include "ops/ops_notices.h"
#include "ops/upload_file_item.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "core/app_environment.h"

namespace {

// The send progress of the process: every dialog shares it and replies update it after their
// dialog has closed. Each dispatch counts its own devices from 0; a reply of an earlier
// dispatch changes nothing here.
struct SendProgress {
  std::mutex lock;  // guards the members below
  // Raised for each sending, so the first one is 1 and 0 means that none has started.
  std::uint64_t dispatch = 0;
  // Counts devices, not device and file pairs: 3 files for 5 devices make a total of 5.
  int totalTasks = 0;
  int completedTasks = 0;
  bool failed = false;  // a batch of the current dispatch was refused
};

SendProgress& progress() {
  // A function static outlives each dialog, which replies arriving after a close rely on.
  static SendProgress shared;
  return shared;
}

struct SelectedDevice {
  int equipmentId;
  std::string padCode;
  std::string padIp;
};

// One diagnostic line per listed row: where its icon address comes from.
void logIconRow(Json::ArrayIndex index, const Json::Value& row) {
  const Json::Value& top = jsonMember(row, "iconUrl");
  const Json::Value& apkInfo = jsonMember(row, "apkInfo");
  Json::Value parsed;
  const bool apkParsed = apkInfo.isString() && parseJsonString(apkInfo.asString(), parsed);
  // apkInfo may come as an object or as JSON text. When it is neither, parsed is still null and
  // the nested icon counts as absent.
  const Json::Value& nestedSource = apkInfo.isObject() ? apkInfo : parsed;
  const bool nestedPresent = nestedSource.isObject() && !jsonString(nestedSource, "iconUrl").empty();
  const std::string iconUrl = jsonString(row, "iconUrl");
  const Json::Value& fileType = jsonMember(row, "fileType");
  // The icon address itself is not logged: the first 12 characters of its MD5 are enough to tell
  // whether two rows share an icon.
  kavo::info("APK icon row={} fileType={} topType={} topPresent={} apkInfoType={} apkParsed={} nestedPresent={} imageKey={}",
             index, fileType.isIntegral() ? fileType.asInt64() : -1, static_cast<int>(top.type()), !iconUrl.empty(),
             static_cast<int>(apkInfo.type()), apkParsed, nestedPresent,
             iconUrl.empty() ? std::string("none") : Md5HexOfString(iconUrl).substr(0, 12));
}

}  // namespace

UploadFileForm::UploadFileForm(HttpManager* http, std::string apiBase)
    : http_(http), apiBase_(apiBase.empty() ? AppEnvironment::instance().apiBaseUrl() : std::move(apiBase)) {}

// A null client passed to the constructor means the process-wide one.
HttpManager& UploadFileForm::http() const { return http_ ? *http_ : HttpManager::instance(); }

void UploadFileForm::InitWindow() {
  reqSelectFiles();
  // Shows the count at once, before the file list has arrived.
  updateSelectedCount();
  if (auto* cancel = FindControl(L"btn_cancel")) {
    cancel->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      Close(1);
      return true;
    }));
  }
  if (auto* ok = FindControl(L"btn_ok")) {
    ok->AttachClick(ToWeakCallback([this](ui::EventArgs*) {
      buildSendTasks();
      return true;
    }));
  }
}

void UploadFileForm::reqSelectFiles() {
  Json::Value body(Json::objectValue);
  body["operType"] = 2;
  std::weak_ptr<void> alive = GetWeakFlag();
  // The worker builds plain records; only the posted task, bound to the dialog, touches it.
  auto success = [this, alive](const Json::Value& reply) {
    // Saves the parsing when the dialog has gone. The dialog may still close after this test, so
    // the posted task is bound to it as well.
    if (alive.expired()) return;
    const Json::Value& data = jsonMember(reply, "data");
    // A reply whose data is not an array counts as zero rows, which leads to the empty state
    // instead of an error.
    const Json::ArrayIndex rows = data.isArray() ? data.size() : 0;
    kavo::info("APK icon list received rows={}", rows);
    std::vector<std::shared_ptr<UploadInfo>> records;
    for (Json::ArrayIndex i = 0; i < rows; ++i) {
      const Json::Value& row = data[i];
      logIconRow(i, row);
      auto record = std::make_shared<UploadInfo>();
      record->fileId = jsonInt64(row, "fileId");
      record->fileName = jsonString(row, "fileName");
      record->downloadUrl = jsonString(row, "downloadUrl");
      record->fileLength = jsonInt64(row, "fileSize");
      record->fileType = jsonInt(row, "fileType");
      record->iconUrl = jsonString(row, "iconUrl");
      records.push_back(std::move(record));
    }
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, records] { onFilesResponse(records); }));
  };
  auto failure = [this, alive](int, const std::wstring& message) {
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, message] { ops_ui::showTipBox(GetHWND(), message); }));
  };
  http().http_post(apiBase_ + "/cloudFile/selectFilesByUserId", jsonToString(body), success, failure);
}

void UploadFileForm::onFilesResponse(std::vector<std::shared_ptr<UploadInfo>> records) {
  files.insert(files.end(), records.begin(), records.end());
  fillFileList();
}

void UploadFileForm::fillFileList() {
  auto* tiles = dynamic_cast<ui::Box*>(FindControl(L"tilebox_file_list"));
  // Stays 0 when the tile box is missing, so the empty state is shown then too.
  int shown = 0;
  if (tiles) {
    tiles->RemoveAll();
    for (const auto& file : files) {
      // Files of type 5 stay in files but get no tile.
      if (file->fileType == 5) continue;
      ui::UploadFileItem::Hooks hooks;
      hooks.isSelectionFull = ToWeakCallback([this] { return isSelectionFull(); });
      hooks.selectionChanged = ToWeakCallback([this] { updateSelectedCount(); });
      hooks.selectionRefused = ToWeakCallback([this] { ops_ui::showTipBox(GetHWND(), L"已达到单次安装数量限制20"); });
      auto* tile = new ui::UploadFileItem(hooks);
      ui::GlobalManager::FillBox(tile, L"kavo/upload_file_item.xml");
      tiles->Add(tile);
      tile->InitControls(file);
      ++shown;
    }
    tiles->SetVisible(shown > 0);
  }
  if (auto* empty = FindControl(L"box_empty_state")) empty->SetVisible(shown == 0);
  updateSelectedCount();
}

bool UploadFileForm::isSelectionFull() const {
  const auto ticked = std::count_if(files.begin(), files.end(), [](const auto& file) { return file->selected; });
  // True as soon as the limit is reached, so that the next tick is the one refused.
  return ticked >= kMaxSelectedFiles;
}

void UploadFileForm::updateSelectedCount() {
  const auto ticked = std::count_if(files.begin(), files.end(), [](const auto& file) { return file->selected; });
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_selected_file_count"))) {
    label->SetText(L"已选择 " + std::to_wstring(ticked) + L"/" + std::to_wstring(kMaxSelectedFiles));
  }
}

void UploadFileForm::buildSendTasks() {
  std::vector<std::shared_ptr<UploadInfo>> chosen;
  for (const auto& file : files) {
    if (file->selected) chosen.push_back(file);
  }
  // The device records are rebuilt by the list refresh on its worker: read under their lock.
  std::vector<SelectedDevice> devices;
  {
    GlobalData& data = GlobalData::instance();
    auto tables = data.devices();
    for (int id : data.shownPadIds()) {
      auto pad = tables->findPad(id);
      // Plain values are copied out, so building the tasks below does not go back to the shared
      // records.
      if (pad && pad->equipmentId != 0 && pad->selected) devices.push_back({id, pad->padCode, pad->padIp});
    }
  }
  // Must come before the dispatch number is raised: a click with nothing to send then leaves the
  // progress of a sending under way untouched.
  if (chosen.empty() || devices.empty()) {
    ops_ui::showToast(GetHWND(), L"暂无选中的文件或设备，无需发送任务", 2000);
    return;
  }
  std::uint64_t dispatch = 0;
  {
    SendProgress& shared = progress();
    std::lock_guard<std::mutex> guard(shared.lock);
    // From here on, replies to earlier sendings no longer match and cannot alter the new counts.
    dispatch = ++shared.dispatch;
    shared.totalTasks = static_cast<int>(devices.size());
    shared.completedTasks = 0;
    shared.failed = false;
  }
  // Built once per file and reused for each device; contents[i] belongs to chosen[i].
  std::vector<std::string> contents;
  for (const auto& file : chosen) {
    Json::Value content(Json::objectValue);
    content["downloadUrl"] = file->downloadUrl;
    content["fileId"] = Json::Int64(file->fileId);
    content["fileName"] = file->fileName;
    content["fileType"] = file->fileType;
    contents.push_back(nestedJsonText(content));
  }
  const int fileCount = static_cast<int>(chosen.size());
  Json::Value list(Json::arrayValue);
  std::size_t inList = 0;
  for (const auto& device : devices) {
    // All of a device's tasks go into the same request, which is what lets a reply be counted in
    // whole devices.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      Json::Value task(Json::objectValue);
      task["equipmentId"] = device.equipmentId;
      task["padCode"] = device.padCode;
      task["padIp"] = device.padIp;
      task["taskContent"] = contents[i];
      task["taskType"] = 10000;
      list.append(task);
    }
    // Batches are cut by devices, not by tasks. With a limit of 2, five devices would go out as 2,
    // 2 and 1, the last by the call after the loop.
    if (++inList < kDevicesPerRequest) continue;
    reqAddPadTask(dispatch, list, fileCount);
    list = Json::Value(Json::arrayValue);
    inList = 0;
    // A refusal that has already come back ends this dispatch's sending.
    SendProgress& shared = progress();
    std::lock_guard<std::mutex> guard(shared.lock);
    // Devices not yet sent are dropped. The dispatch is compared too, so that a refusal belonging
    // to another sending does not stop this one.
    if (shared.dispatch == dispatch && shared.failed) return;
  }
  // Nothing is left over when the device count is an exact multiple of the batch size.
  if (inList > 0) reqAddPadTask(dispatch, list, fileCount);
}

void UploadFileForm::reqAddPadTask(std::uint64_t dispatch, const Json::Value& taskList, int fileCount) {
  std::weak_ptr<void> alive = GetWeakFlag();
  // Queued before the request goes out, so it comes ahead of the hiding that the reply posts.
  nbase::PostTask(0, ToWeakCallback([this] { ShowLoadingTips(true); }));
  // Recovers the device count from the tasks: 6 tasks with 3 files are 2 devices. The lower bound
  // of 1 keeps the division defined when no file is given.
  const int devices = static_cast<int>(taskList.size()) / std::max(fileCount, 1);
  Json::Value body(Json::objectValue);
  body["taskList"] = taskList;
  // Runs after the dialog has closed too; only the posted window work is bound to it.
  auto success = [this, alive, dispatch, devices](const Json::Value&) {
    int percent = 0;
    bool done = false;
    {
      SendProgress& shared = progress();
      std::lock_guard<std::mutex> guard(shared.lock);
      // Besides late replies this catches a total of 0, which a finished dispatch leaves behind
      // and which would otherwise be the divisor below.
      if (shared.dispatch != dispatch || shared.totalTasks <= 0) {
        kavo::debug("UploadFileForm late reply dispatch={} devices={}", dispatch, devices);
        return;
      }
      shared.completedTasks += devices;
      kavo::debug("completedTasks={} totalTasks={}", shared.completedTasks, shared.totalTasks);
      // Whole-number division rounds down: 2 of 3 devices give 200 / 3 = 66.
      percent = std::min(100, shared.completedTasks * 100 / shared.totalTasks);
      if (shared.completedTasks >= shared.totalTasks) {
        kavo::debug("100%-> completedTasks={} totalTasks{}", shared.completedTasks, shared.totalTasks);
        // Reset under the same lock as the test, so exactly one reply sees the dispatch complete
        // and sets done.
        shared.completedTasks = 0;
        shared.totalTasks = 0;
        done = true;
      }
    }
    // Posted after the lock is released, with percent and done copied, so the window work neither
    // holds the lock nor reads the shared counts.
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, percent, done] {
                      ops_ui::showToast(GetHWND(), L"已经完成发送任务 " + std::to_wstring(percent) + L"%", 1000);
                      // Before the last batch is answered only the percentage is shown and the
                      // overlay stays.
                      if (!done) return;
                      ops_ui::showToast(GetHWND(), L"已经完成发送任务 100%", 2000);
                      ShowLoadingTips(false);
                    }));
  };
  auto failure = [this, alive, dispatch](int, const std::wstring& message) {
    {
      SendProgress& shared = progress();
      std::lock_guard<std::mutex> guard(shared.lock);
      // The refused devices are not added to completedTasks, so this dispatch does not reach its
      // total; that is why the overlay is hidden here as well.
      if (shared.dispatch == dispatch) shared.failed = true;
    }
    nbase::PostTask(0, nbase::WeakCallback(alive, [this, message] {
                      ShowLoadingTips(false);
                      ops_ui::showTipBox(GetHWND(), message);
                    }));
  };
  http().http_post(apiBase_ + "/padTask/addPadTaskByJiGuang", jsonToString(body), success, failure);
}
