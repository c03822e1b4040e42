#pragma once
// The main window: the device list with its refresh chain and timers, the server
// configuration and the account requests of its start, the input-method sync, the clipboard
// history, F5, the caption buttons and the tray; the device bar, the filter, the flat lists,
// the group tree and the card grid; the settings actions, the menus, the frame with its
// rounded corners, and the close and restart. Created by the login through its context.
//
// Threads: everything here runs on the UI thread except reqPadInfoAllList (also worker 1,
// the periodic refresh, and any thread through "EVENT_REQ_PADINFOLIST") and the request
// callbacks, which only decode on their worker and post their step to the UI thread, bound to
// the window or to one of its owner flags.
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "devices/device_list_host.h"
#include "login/login_context.h"
#include "macro/forms/macro_server.h"
#include "main/account_replies.h"
#include "main/baidu_token_state.h"
#include "main/corner_mask.h"
#include "main/input_method_sync.h"
#include "main/pad_filter.h"
#include "main/pad_list.h"
#include "main/server_config.h"
#include "ops/pad_window_layout.h"
#include "platform/kit/components/msg_box.h"
#include "platform/base/callback.h"
#include "platform/kit/windows_manager.h"
#include "session/baidu_replacement_recovery.h"
#include "session/cloud_operation_poll.h"
#include "session/volcano_sync_run.h"
#include "shell/settings_form.h"

namespace win {
class TrayIcon;
}
class VolcanoPreview;
class VolcanoSyncListener;
struct VolcanoBatchControlParams;
struct VolcanoCredentials;
class KAVOBatchControl;
class PadBase;
class PadCardItem;
struct MemorySample;
namespace ui {
class Box;
class Control;
class ListBox;
class TileBoxList;
class TreeView;
}
namespace Json {
class Value;
}
namespace nim_comp {
class CMenuWnd;
class MsgBox;
}
namespace main_frame {
class CornerOverlay;
class SettingsDragProxy;
}
struct GroupInfo;
class GroupListItem;
class PadListItem;
class PadListItemNew;
class PadInfo;
class MainWebPages;

class BatchExchange;
namespace batch_pages {
enum class AppAction;
}

class MainForm : public nim_comp::WindowEx, public DeviceListHost {
 public:
  static constexpr const wchar_t* kClassName = L"MainForm";
  static constexpr UINT kTrayMessage = 1125;
  static constexpr UINT kRelayoutMessage = 33109;
  // The side navigation's five items, in their order.
  static constexpr const wchar_t* kSideNavItems[] = {L"btn_cloud", L"btn_add", L"btn_business", L"btn_space", L"btn_guide"};

  explicit MainForm(LoginContext context = LoginContext::process());
  // Creates, centres and shows the main window (the login's opener).
  static MainForm* open(const LoginContext& context);
  ~MainForm() override;

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  void InitWindow() override;
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnFinalMessage(HWND hWnd) override;

  // ---- device list ----
  // Starts a refresh unless one runs; a user's request meanwhile is told it came too often.
  void reqPadInfoAllList(bool tokenLane);
  bool isRefreshing() const;
  int expiringPadCount() const { return expiringPadCount_; }
  int sortType() const { return sortType_; }
  PadListBook& padListBook() { return book_; }  // under GlobalData::devices()

  // ---- configuration ----
  void refreshSystemConfig(std::function<void()> completion);
  void onInitialSystemConfigDone();
  bool initialLoadStarted() const { return initialLoadDone_; }

  // ---- input method ----
  void onInputMethodChanged(int mode) { inputMethod_.changeLocally(mode); }
  void refreshInputMethodConfig(const char* source) { inputMethod_.refresh(source); }
  const InputMethodSync& inputMethodSync() const { return inputMethod_; }

  // ---- account requests ----
  void reqUserInfo();
  void reqForceUpdateInfo(bool manual, ui::Window* owner);
  void reqPopupDialogs();
  void reqSaveActivityBrowseLog(const std::string& activityCode);
  // A server activity that carries only text, in a modal notice over this window.
  void openNoticeForm(const std::string& title, const std::string& content);
  void promptModifyPassword();
  // What a reply decided to open in a window that belongs to a later part of the program.
  struct Decisions {
    int upgradeWindows = 0;
    ForceUpdateInfo lastUpgrade;
    int activityPopups = 0;
    int noticeWindows = 0;
    PopupDecision lastPopup;
    std::string activityImage;
    bool guideRequested = false;
  };
  const Decisions& decisions() const { return decisions_; }
  // The getToken answer for a page of the browser named "common", "cloud" or "activation".
  std::pair<bool, std::string> getToken(const std::string& browser) const;

  // ---- Volcano previews (main_form_volcano.cpp) ----
  void reqVolcanoStsToken();
  void reqVolcanoStsTokenType4();
  // UI thread: a credential reply's set, stored, and the deferred start of its type resumed.
  void onVolcanoStsTokenForPreview(const VolcanoCredentials& credentials);
  void onVolcanoStsTokenForPreview4(const VolcanoCredentials& credentials);
  void onVolcanoStsTokenFailed(int code, const std::wstring& message);
  bool isVolcanoPreviewCredentialReady(bool second) const;
  void startVolcanoPreview2();
  void startVolcanoPreview4();
  void createVolcanoPreviewBatch2(const std::vector<std::string>& pods);
  void createVolcanoPreviewBatch4(const std::vector<std::string>& pods);
  void resumeDeferredVolcanoPreview(bool second);
  VolcanoPreview& volcanoPreview() { return *volcanoPreview_; }

  // ---- Baidu preview and control tokens (main_form_baidu_tokens.cpp) ----
  // UI thread: the session of the device asks for a preview token; batched 20 ms later.
  void queueBaiduPreviewToken(int equipmentId);
  void reqBaiduPreviewTokens();
  void reqBaiduReplacementToken(const std::vector<std::string>& instanceCodes, const std::string& requestId,
                                bool preview, bool initial);
  void onBaiduPreviewTokens(const std::string& requestId, const std::vector<int>& ids,
                            const std::unordered_map<int, std::string>& idToPad, const std::vector<int>& applied,
                            const std::string& reason);
  void scheduleBaiduPreviewTokenRetry(int equipmentId, int attempt, const std::string& reason);
  static bool isBaiduPreviewEligible(const std::shared_ptr<PadInfo>& pad, const std::string& padCode);
  // The view state's sync state is 1 and its supplier type "1".
  static bool isBaiduSyncActive();
  // HTTP workers.
  static void onBaiduTokenResponse(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduTokenRequest& request,
                                   const Json::Value& reply);
  static void onBaiduTokenBatchFailed(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduTokenRequest& request,
                                      int code, const std::wstring& message);
  static void onBaiduPreviewTokenTransportFailed(const std::shared_ptr<BaiduTokenShared>& shared,
                                                 const BaiduTokenRequest& request, int code);
  BaiduPreviewBook& baiduPreviewBook() { return baiduPreview_; }
  const std::shared_ptr<BaiduTokenShared>& baiduTokenShared() const { return baiduTokens_; }

  // ---- Baidu sync tokens and preview restarts (main_form_baidu_sync_tokens.cpp) ----
  // Any thread: starts the pending sync targets whose devices now hold a token.
  static void claimBaiduSyncTokens(const std::shared_ptr<BaiduTokenShared>& shared,
                                   const std::vector<std::string>& padCodes, std::int64_t generation,
                                   const std::string& source);
  void claimBaiduSyncTokens(const std::vector<std::string>& padCodes, std::int64_t generation,
                            const std::string& source) {
    claimBaiduSyncTokens(baiduTokens_, padCodes, generation, source);
  }
  static void onBaiduSyncTokens(const std::shared_ptr<BaiduTokenShared>& shared, const BaiduSyncTokenRequest& request,
                                const Json::Value& reply);
  // Video thread 15 + bucket.
  static void onBaiduSyncTokenStart(const SyncTask& task);
  static void onBaiduSyncPrepared(const SyncTask& task);
  // Video thread 15 + (equipment id mod 4); the first two do nothing once active is false.
  static void retryBaiduPreviewTask(int equipmentId, const std::shared_ptr<std::atomic<bool>>& active);
  static void restartBaiduPreviewTask(int equipmentId, const std::shared_ptr<std::atomic<bool>>& active);
  static void resumeExchangePreviewTask(int equipmentId);
  // UI thread.
  void onBaiduPreloadDuringSync();
  void onReqBaiduTokenFailed(const std::string& message);
  static void reportBaiduTokenTransportFailure(const BaiduTokenRequest& request);

  // ---- Baidu replacement preview recovery (main_baidu_recovery.cpp) ----
  // The wait before a token attempt or preview-token retry of the given number.
  static std::int64_t baiduPreviewRetryDelayMs(std::int32_t nextAttempt) { return baiduRetryDelayMs(nextAttempt); }
  void startBaiduReplacementRecovery(int equipmentId, const std::string& padCode, const std::string& reason);
  void cancelBaiduReplacementRecovery(int equipmentId, const std::string& reason);
  void onBaiduReplacementTokenReady(int equipmentId);
  void onBaiduReplacementFirstFrame(int equipmentId, const std::string& padCode);
  void scheduleBaiduReplacementRetry(int equipmentId, const std::string& padCode, std::int64_t generation,
                                     std::int32_t next, const std::string& reason);
  void onBaiduReplacementExhausted(int equipmentId, const std::string& reason);
  void retryBaiduPreview(int equipmentId);
  // Points the card's Baidu preview box at the device's recovery, or clears that binding.
  void bindBaiduExchangePreview(int equipmentId, PadCardItem* card);
  void recoverExchangePreviewStreams();
  BaiduRecoveryBook& baiduReplacementRecoveries() { return baiduRecoveries_; }

  // ---- cloud-operation fast poll (main_fast_poll.cpp) ----
  void stopCloudOperationPreviews(const std::vector<CloudOperationTarget>& targets, const std::string& operation);
  void startCloudOperationFastPoll(const std::vector<CloudOperationTarget>& targets, const std::string& operation);
  void startSingleCloudOperationFastPoll(int equipmentId, const std::string& supplierType, const std::string& padCode,
                                         const std::string& operation);
  void scheduleVolcanoFastPoll(std::int64_t delayMs);
  void runCloudOperationFastPoll();
  void onCloudOperationFastPollResponse(std::uint64_t generation, const FastPollReply& reply);
  void onCloudOperationFastPollFailed(std::uint64_t generation, const std::string& type, int code);
  void onFastPollTimeout(std::uint64_t generation);
  const CloudOperationPoll& cloudOperationPoll() const { return fastPoll_; }

  // ---- group sync control (main_group_sync.cpp) ----
  void onSyncEnableClicked();
  void onSyncDisableClicked();
  void onSyncStopConfirmed(nim_comp::MsgBoxRet result, bool dontRemind);
  void validateSyncSelection(const std::string& supplierType, bool applyFilter);
  void startGroupControlBySupplier();
  void onSyncWindowClosed();
  void startSync();
  void stopSync();
  void scheduleSyncCardRefresh();
  void completeSyncCardRefresh(const std::shared_ptr<std::vector<int>>& ids, std::size_t first, std::int64_t generation,
                               std::int64_t startMs);
  void closeQirSyncWindows();
  void onSyncIdleState();
  void clearSyncStartingState(int code, const std::string& reason);
  void handleEventSyncError(int code, const std::string& message, const std::string& userId);
  std::int64_t syncCardGeneration() const { return syncCardGeneration_.load(); }
  // The start or stop question while it is open, or null.
  nim_comp::MsgBox* openSyncQuestion() const;

  // ---- Baidu group sync (main_baidu_sync.cpp) ----
  void startBaiduSync();
  void stopBaiduSync();
  void reqBaiduControlTokens(const std::vector<std::string>& padCodes, const std::unordered_map<std::string, int>& pending,
                             std::int64_t generation, int batchIndex, int batchCount);
  void scheduleBaiduSyncTokenRetry(std::int64_t generation, int attempt);
  void retryBaiduSyncTokens(std::int64_t generation, int attempt);
  void onBaiduSyncReady(const std::vector<std::shared_ptr<PadControlBD>>& sessions);
  void clearBaiduSyncTargets();
  // Video thread 15 + bucket: the stopped sessions of visible cards preview again, silent.
  static void restoreBaiduSyncPreviews(const std::shared_ptr<BaiduTokenShared>& shared, std::int64_t generation,
                                       const std::vector<SyncStartTarget>& targets);

  // ---- Volcano group sync (main_volcano_sync.cpp) ----
  void reqStartGroupControlV1();
  void reqLocalStartGroupControlV1();
  bool startVolcanoSync(const VolcanoBatchControlParams& params, const std::vector<std::string>& pods);
  void onVolcanoSyncStartFailed(const std::wstring& message);
  void onVolcanoSyncMasterJoined();
  void onVolcanoSyncReady();
  void onVolcanoSyncAllJoined(std::int64_t generation);
  void onVolcanoSyncTargetLost(std::int64_t generation);
  void scheduleVolcanoSyncFollowUp(std::int64_t generation);
  void onVolcanoSyncRiskNotice(std::int64_t generation);
  void onVolcanoSyncResult(int code, int failureCount);
  void markVolcanoSyncRecovering();
  void updateVolcanoSyncStatus();
  void hideVolcanoSyncNotice();
  void acceptSyncAdmissionFailure();
  void cancelSyncAfterAdmissionFailure();
  void postLocalCloseSync();
  VolcanoSyncRun& volcanoSyncRun() { return *volcanoSync_; }
  const std::shared_ptr<VolcanoSyncListener>& volcanoSyncListener() const { return volcanoSyncListener_; }

  // ---- helpers ----
  void showLoadingTips(bool show);
  bool isLoadingTipsShown() const;
  void setMainControlsLocked(bool locked);
  bool controlsLocked() const override { return controlsLocked_; }
  bool isSyncBlockingOperation();

  // ---- batch menus of the device bar (main_batch_menu.cpp) ----
  // The three device-bar buttons; each answers true.
  bool onBatchOperationClicked();
  bool onApplicationOperationClicked();
  bool onBatchMoreClick();
  // Builds the batch or application menu (same items, either skin) unless one of that window
  // text is open, which is shown again instead.
  void showBatchMenu(ui::Control* owner, ui::UiPoint point, const std::wstring& file, const std::wstring& text);
  void showBatchMoreMenu(ui::Control* owner, ui::UiPoint point);
  // Sub-menus built when the owner item is entered; each answers true.
  bool showBatchRebootMenu(ui::EventArgs* args);
  bool showWindowSortMenu(ui::EventArgs* args);
  bool showMoveGroupMenu(ui::EventArgs* args);
  // Destroys the three sub-menus except the one that the named item owns ("" closes all).
  void closeOtherBatchSubMenus(const std::wstring& keep);
  bool onBatchCreateClicked();
  bool onWindowSortKeepSizeClick();
  bool onWindowSortLargeClick();
  bool onWindowSortMediumClick();
  bool onWindowSortSmallClick();
  bool onWindowSortCloseAllClick();

  // ---- batch device commands (main_batch_commands.cpp) ----
  bool onBatchRestartClick();
  void reqBatchReboot();
  void onBatchRebootDone(const std::vector<CloudOperationTarget>& targets);
  bool onBatchFactoryResetClick();
  void reqBatchReset();
  void onBatchResetDone(const std::vector<CloudOperationTarget>& targets);
  bool onBatchPowerOnClick();
  void reqBatchStartEquipment();
  bool onBatchDeleteDeviceClick();
  void reqDeleteDevices();
  bool onBatchRenameClick();
  void reqBatchUpdateEquipmentName(const std::string& text);
  bool onBatchCancelAuthorizationClick();
  void reqStopEquipmentAuthorize();
  bool onBatchMoveToGroupClick(const std::shared_ptr<GroupInfo>& target);
  bool onBatchCopyIdClick();
  bool onBatchChangeConfigurationClick();
  bool onBatchInstallAppClick();
  bool onBatchScheduledRestartClick();
  bool onAuthorizationManagementClick();
  HWND scheduledRebootListWindow() const { return scheduledRebootListWindow_; }

  // ---- batch power-off (main_batch_power_off.cpp) ----
  bool onBatchStopRenewalClick();
  void confirmBatchStopBilling();
  // Each step carries the devices that passed the checks of confirmBatchStopBilling: a tick
  // changed while a question is open changes nothing that is sent.
  void askBackupBeforePowerOff(double sizeGb, const std::vector<std::int32_t>& equipmentIds);
  void confirmPowerOffWithoutBackup(nim_comp::MsgBoxRet result, const std::vector<std::int32_t>& equipmentIds);
  void onBackupSpaceInsufficient(double sizeGb, const std::vector<std::int32_t>& equipmentIds);
  void reqBatchPadTurnOff(bool backup, const std::vector<std::int32_t>& equipmentIds);

  // ---- batch application pages, window arrangement, one-click new device, region change
  // (main_batch_app_pages.cpp, main_window_arrange.cpp, main_batch_new_device.cpp) ----
  bool onBatchTaskListClicked();
  bool onProxyPageClicked();
  bool onBatchStartAppClicked();
  bool onBatchStopAppClicked();
  bool onBatchUninstallAppClicked();
  // The web window of an application action with the pad codes.
  void openBatchAppWindow(batch_pages::AppAction action, const std::vector<std::string>& padCodes);
  void arrangePadWindows(int mode);
  // Where the arrangement starts and how much room it has; the monitor nearest this window
  // unless a test gives the screen.
  void setArrangeScreenSource(std::function<std::optional<window_layout::Screen>()> source) {
    arrangeScreenSource_ = std::move(source);
  }
  bool onBatchOneClickNewDeviceClick();
  void confirmBatchNewDevice();
  // The confirmation's answer with the pad codes it was asked for.
  void reqVolcanoBatchNewEquipment(nim_comp::MsgBoxRet result, bool dontRemind, const std::vector<std::string>& padCodes);
  // The flagged-devices window's answer: yes drops the flagged devices, no keeps them all.
  void onReNewMsgResult(nim_comp::MsgBoxRet result, bool dontRemind, const std::vector<std::string>& allPadCodes,
                        const std::vector<std::string>& unflaggedPadCodes);
  bool onBatchChangeRegionClick();
  void reqBatchZoneChangeZoneList(const std::vector<std::int32_t>& ids);

  // ---- oversold replacement and the device-replace page (main_oversold_replacement.cpp) ----
  // "EVENT_OVERSOLD_REPLACEMENT" from any thread.
  void onOversoldReplacement(int equipmentId);
  // Sends the replacement when the device is oversold, not blocked and not already asked.
  void reqOversoldReplacement(int equipmentId);
  void onOversoldReplacementSuccess(int equipmentId, const Json::Value& data);
  void onOversoldReplacementFailed(int equipmentId, int code, const std::wstring& message);
  void onOversoldReplacementTransportFailed(int equipmentId, int code);
  void openDeviceReplacePage(int equipmentId, int configId, int goodsId);

  // ---- batch exchange (main_batch_exchange.cpp) ----
  // The batch menu's exchange entry; always true.
  bool onBatchExchangeClick();
  void updateUserInfoControls();
  void selectSideNavItem(int index);
  // The side navigation's web pages and their page bridge (main_web_pages.h).
  MainWebPages* webPages() const { return webPages_.get(); }

  // ---- device views: filter, flat lists, group tree, card grid ----
  void applyPadListFilter(bool rebuildList) override;
  void layoutCardGrid(bool rebuildList);
  // The card grid "tilebox_main"; null (and an error logged) when the skin lacks it or gives
  // another class.
  ui::TileBoxList* cardGrid();
  void updateFilterActiveDot();
  void rebuildFilterTags();
  void updateFilterTagsEnabled();
  void onFilterTagClicked(int kind, std::int32_t bit);
  void onQuickFilterApplied(const QuickFilterState& state);
  QuickFilterState quickFilterState() const;
  // Opens the quick filter dialog over this window, or brings the open one to the front.
  void showQuickFilter();
  const PadFilterState& filterState() const { return filter_; }
  void applySyncSupplierFilter(bool apply);
  void updateBillingCountLabels();
  void rebuildAllDeviceList();
  void rebuildAuthorizedDeviceList();
  void showSearchResults();
  void updateSelectAllState();
  void rebuildGroupTree();
  void refreshGroupTreeRows();
  // After a device-list refresh: the rows are updated in place unless the groups' order changed.
  void syncGroupTree();
  void updateGroupCountLabel();
  void refreshGroupRowChecks();
  // The rows' ticks (and the group rows' select-all states) again from the device records,
  // after a tick changed on a card, by a drag over the grid or a selection command.
  void syncRowTicks();
  void padTicksChanged(const std::vector<int>& equipmentIds) override;
  bool areAllGroupsExpanded();
  void toggleExpandAllGroups();
  // The group row tells a drag's start and end.
  void setGroupDrag(bool dragging, int groupId) override;
  void clearGroupDropHighlight() override;
  void updateGroupDropHighlight(POINT screenPoint);
  void moveGroupToDropPosition(int groupId, POINT clientPoint) override;
  void reqSaveGroupOrder();
  void reqOperateGroup(const std::string& groupName, int groupId, int operateType) override;
  void ensureCreateMachineCard();
  void layoutCreateCard(int width, int height, bool visible);
  ui::Box* createMachineCard() const { return createCard_; }
  void onCreateCardClicked();
  void updateViewScaleLabel(int scale);
  void setViewModeSimple(bool simple);
  void applyLockToRows(bool locked);
  // Rows are made in slices of at most kRowSliceBudget of UI-thread time each, counted from
  // `start`; the first slice runs within the refresh (its budget counts the refresh's own work
  // since `start`), the others in tasks of their own. True when rows remain.
  bool runRowSlice(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
  bool hasPendingRows() const { return !rowSteps_.empty() || !cardSteps_.empty(); }
  static constexpr std::chrono::milliseconds kRowSliceBudget{4};
  // Rebuilds the views after a device-list refresh: order, create-device card, tree, filter.
  void initPadControlList();

  // ---- device bar ----
  void onSearchTextChanged();
  void onClearSearchClicked();
  void onSearchClicked();
  void onBatchSearchClicked();
  void toggleSearchBoxes();
  void onBatchCleanClicked();
  void onDeviceBarTabSelected(int page);
  void setDeviceBarTabFonts(ui::Control* selected);
  void onSelectAll();
  void onUnselectAll();
  void onCancelSelection();
  void onInvertSelection();
  void onInvertSelectionAgain();
  void onRefreshClicked();
  void onCardScaleChanged(int scale);
  void onCardDirectionClicked();
  void setDirectionButtonImages(int direction);
  void onNewGroupClicked();
  void onNewGroupNameEntered(const std::wstring& name);
  void toggleGroupArea();
  void onFilterButtonClicked();

  // ---- settings ----
  void applyCustomWindowWidth();
  void setWindowSizeOptionsEnabled(bool enabled);
  void onShortcutChanged(bool upper);
  void onCleanCacheClicked();
  void onClearCacheDone(nim_comp::MsgBoxRet answer, bool dontRemind);
  void onMainCloseClicked();
  void setQualityLevel(int level);
  void selectOptionByName(const std::wstring& name);
  ui::Window* dialogOwnerWindow();
  // The close or clear-cache question while it is open, or null.
  nim_comp::BasicMsgBox* openQuestionBox() const;

  // ---- bus events and small handlers ----
  void onTokenExpired();
  void onNetworkError(const std::wstring& text);
  void onExpireRemindClicked();
  void onExpirePopupClosed();
  void onGridScrolled();
  void onUpdatePadOperationPrompt(const std::vector<int>& ids);

  // ---- menus ----
  void showSortMenu(ui::Control* button);
  void onSortTypeSelected(int type);
  void showDeviceManagerMenu(ui::Control* button);
  void showSettingsMenu();
  void showViewMenu(ui::UiPoint anchor);
  // The open menu of that title, or null.
  nim_comp::CMenuWnd* openMenuTitled(const std::wstring& title) const;
  // Opens the settings dialog, or brings the open one forward; nothing while locked or in sync.
  void openSettings();
  // How the settings dialog of the shell windows is made; none until it is given.
  void setSettingsDialogFactory(std::function<ui::Window*(MainForm*)> factory) { settingsFactory_ = std::move(factory); }
  void onSettingsClosed();
  ui::Window* settingsDialog() const { return settingsDialog_; }
  nim_comp::CMenuWnd* activeMenu() const { return activeMenu_; }
  // Screen position of a control, less the scroll of the box around it; (0, 0) for none.
  ui::UiPoint controlScreenPosition(ui::Control* control) const;
  // Who sees the page-event clicks (the telemetry reporter unless a test watches them).
  void setClickReporter(std::function<void(const std::string&)> reporter) { clickReporter_ = std::move(reporter); }

  // ---- shell windows: guide, activity popup, update window, customer service, settings (main_shell_windows.cpp) ----
  void showFirstRunGuide();
  void openActivityForm(const std::string& imageUrl, const std::string& activityCode);
  void openUpgradeForm(const ForceUpdateInfo& info, ui::Window* owner);
  void onCustomerServiceClicked(ui::Control* control);
  void bindShellWindows();
  SettingsHost settingsHost();
  void refreshSettingsInputMethod();

  // ---- frame ----
  void showFullscreen();
  // Posts "EVENT_CLOSE_SYNC" for the group sync that the close ends.
  void postCloseSync();
  bool fullscreenAtStart() const { return fullscreenAtStart_; }
  // The window's shape: its rectangle less the corner strips, none while maximised.
  void applyRoundedRegion();
  const CornerMask& cornerMask() const { return cornerMask_; }
  // The corner overlays show only where the screen blends per-pixel alpha.
  void updateCornerOverlays();
  void hideCornerOverlayWindows();
  void destroyCornerOverlayWindows();
  bool createCornerOverlayWindows();
  main_frame::CornerOverlay* cornerOverlay(int corner) const;
  bool createSettingsDragProxy();
  void destroySettingsDragProxy();
  void placeSettingsDragProxy();
  main_frame::SettingsDragProxy* settingsDragProxy() const;
  // The settings dialog when it is a visible window, else the main window, to the front.
  void bringToForeground();

  // ---- tray and session end ----
  void showTrayIcon();
  void hideTrayIcon();
  bool inTray() const;
  // lParam: the mouse message; 513 (left button) brings the window back, 516 (right button)
  // opens the tray menu.
  LRESULT showTrayMenu(UINT message, WPARAM wParam, LPARAM lParam);
  void onTrayCommand(int command);
  void restoreFromTray() { hideTrayIcon(); }
  // The tray menu at the cursor: the account, "显示主面板" (1127) and "退出" (1126).
  void openTrayMenu();
  void logout();
  void restartApplication();

  // ---- macro list: start-up fill and the macro button (main_macro_list.cpp) ----
  // Fills the shared macro list from the cloud list, then marks every listed macro idle in
  // "macro_state.ini"; the request runs off the UI thread, its outcome comes back to it.
  static void reqMacroList(MainForm* form);
  void onMacroListReply(const MacroEntries& entries);
  void onMacroListFailed(const std::wstring& message);
  // "btn_macro_recording" opens the macro list window.
  void bindMacroButton();
  // The macro requests go where this window's own requests go.
  MacroServer macroServer() const;

 protected:
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  friend class MainWebPages;  // reports its clicks as the window's own

  // What the threads that start a refresh share with the window; they never reach the window.
  struct ListRefresh;

  // refresh chain
  static void startRefresh(const std::shared_ptr<ListRefresh>& refresh, bool tokenLane, bool fromEvent);
  void onServerTime(std::int64_t serverTimeMs, bool tokenLane);
  void reqPadList(bool tokenLane);
  std::string buildPadListUrl() const;
  void applyPadListReply(PadListReply& reply);
  void preloadBaiduControlTokens();
  void endPadListRefresh();
  void onPadListRefreshTooFrequent();
  void updateExpiryReminder();
  void reqCvmStatusConfig();

  // configuration
  void reqCommonConfig();
  void reqVolcengineAccountId(const ConfigCountDown& countDown);
  void reqSystemConfigValue(const std::string& key, const ConfigCountDown& countDown);
  void applyGlobalInputMethod();
  void updateInputMethodOptions();

  // replies
  void onUserInfo(const UserInfo& decoded);
  void onForceUpdateInfo(bool manual, const ForceUpdateInfo& info, std::weak_ptr<void> ownerAlive, ui::Window* owner);
  void onPopups(const PopupDecision& decision);
  void showBox(const std::wstring& message, ui::Window* owner = nullptr);
  void reportPreviewDiagCounters();
  void startVolcanoEngine();
  void closeVolcanoPreviews();
  void endVolcanoEngine();
  void reportVolcanoDiagCounters();
  void reqVolcanoStsTokenOf(bool second);
  void schedulePreviewDiagSnapshot();
  void onBaiduPreviewTokenRetry(int equipmentId, int attempt);
  void onBaiduPreviewTokenRetryFinished(int equipmentId, int attempt, bool started);

  // preview session list and recovery steps
  PadCardItem* makeDeviceCard(const std::shared_ptr<PadInfo>& info);
  // Makes the sessions and cards of keepers [from, to) of a refresh (main_preview_sessions.cpp).
  // shownAsFiltered: the cards come after a filter run that already counted their devices, and
  // are shown as it would have shown them.
  void makeSessionsAndCards(const std::vector<std::shared_ptr<PadInfo>>& keepers, std::size_t from, std::size_t to,
                            bool shownAsFiltered = false);
  // listOrder: the device list in the order of the sort type, for the grid.
  void finishPadControlList(const std::shared_ptr<const std::vector<int>>& listOrder, bool cardOnly, int created,
                            int excluded, const MemorySample& before);
  void refreshFilledCards();

  // Cards near the view (main_card_fill.cpp): the grid's cards are made hollow; those in view
  // and a few rows around are filled with their skins in card steps, which run before the rows'
  // steps.
  void scheduleCardFill();
  void fillCardsNearView();
  // Rows near the view (main_row_fill.cpp): the device rows of the flat lists and of the group
  // tree are made hollow; those in view and a view's height around are filled with their skin in
  // row steps, ahead of the others.
  void bindRowFill();
  PadListItemNew* makeHollowRow(const std::shared_ptr<PadInfo>& pad);
  PadListItem* makeHollowTreeRow(const std::shared_ptr<PadInfo>& pad);
  void scheduleRowFill(ui::ListBox* list);
  void fillRowsNearView(ui::ListBox* list);
  // Every filled card redraws when its record changed since it last drew: the ticks a selection
  // command set, the status a list refresh brought. A pass over the grid touches no other card.
  void refreshChangedCards();
  // inView: the card lies in the rows in view, not in those around them.
  void fillDeviceCard(PadCardItem* card, bool inView);
  void startNearPreviews();
  void emptyCardsFarFromView(ui::TileBoxList& grid);
  void emptyDeviceCard(int equipmentId);
  // Runs every card step now: a refresh changes the cards the steps point at.
  void flushCardSteps();
  void queueCardStep(std::function<void()> step);
  void onBaiduReplacementFirstFrameTimeout(int equipmentId, const std::string& padCode, std::int64_t generation,
                                           std::int64_t waitId, const std::shared_ptr<std::atomic<bool>>& token);
  void onBaiduReplacementAttemptFailed(int equipmentId, const std::string& padCode, std::int64_t generation,
                                       std::int64_t waitId, const std::shared_ptr<std::atomic<bool>>& token);
  void onBaiduReplacementRetry(int equipmentId, const std::string& padCode, std::int64_t generation, std::int32_t next);
  static void onBaiduReplacementRetryPaused(const std::shared_ptr<PadControlBD>& session,
                                            const std::shared_ptr<std::atomic<bool>>& token, int equipmentId,
                                            std::int64_t generation, std::int32_t next);
  void stopBatchPreviewsForCloudOperation(KAVOBatchControl& controller, const std::vector<std::string>& pods,
                                          const std::unordered_map<std::string, std::shared_ptr<PadBase>>& sessions,
                                          const std::string& operation);
  void subscribeSessionEvents();

  // group sync
  struct QirSyncRecovery {
    std::int64_t lastMs = 0;  // 0: never
    std::int32_t count = 0;
    bool recovering = false;
  };
  void bindSyncControls();
  void bindVolcanoSyncNotice();
  void setSyncSwitch(bool selected);
  void setGroupTreeMouse(bool enabled);
  void startSyncAfterWindowsClose();
  void showSyncQuestion(const std::wstring& content, nim_comp::MsgboxCallback callback);
  // The data ids of the grid's cards in view, in grid order.
  std::vector<int> visibleCardIds();
  // A recovery attempt of the Qiracore sync: its number 1 to 3, or 0 when three came within
  // 120000 ms of each other.
  int countQirRecovery();
  void cancelBaiduSyncFlags();
  bool startVolcanoSyncOf(const VolcanoCredentials& set, const std::string& clientId,
                          const std::vector<std::string>& pods);
  void closeVolcanoSyncOf(const std::string& type);

  // messages
  LRESULT onF5();
  void onClipboardChanged();
  void bindControls();
  void setInitialStates();
  void subscribeEvents();
  void cancelOwnerFlags();

  // views
  int currentListTab() const;
  void syncDeviceRows(ui::ListBox* list, const std::vector<int>& shown, std::function<void()> done);
  void queueRowStep(const void* key, std::function<void()> step);
  void dropRowSteps(const void* key);
  void queueRowRemoval(ui::Box* list, std::vector<ui::Control*> rows);
  void queueGroupRowRemoval(ui::TreeView* tree, std::vector<GroupListItem*> groups);
  // afterDrawing: the slice waits until the windows have drawn what is pending.
  void scheduleRowSlice(bool afterDrawing = false);
  void appendGroupDeviceRows(GroupListItem* groupRow, const std::vector<std::shared_ptr<PadInfo>>& pads,
                             const std::unordered_set<int>& present);
  GroupListItem* addGroupRow(ui::TreeView* tree, const std::shared_ptr<GroupInfo>& group,
                             const std::vector<std::shared_ptr<PadInfo>>& pads);
  void onGroupRenameConfirmed(const std::string& groupName, int groupId, int operateType, const std::string& oldName,
                              const std::vector<int>& equipmentList);
  void onGroupRenameFailed(const std::string& groupName, int groupId, int operateType, const std::string& oldName,
                           const std::wstring& message);
  void setShownSelection(int mode);
  // After a selection command: the select-all box, every filled card and every row show the ticks.
  void showSelection();
  void bindDeviceBar();
  void bindSettings();
  void bindHandlers();
  void reportClick(const std::string& eventId);
  void onSizePreset(int value);
  void decideWindowSize();
  void deleteWindowGeometry();
  void logoutFrom(bool reportTelemetry);
  void openMenu(const std::wstring& skin, const std::wstring& title, ui::UiPoint anchor,
                const std::function<void(nim_comp::CMenuWnd*)>& setUp);
  void styleMenuItem(nim_comp::CMenuWnd* menu, const wchar_t* item, const wchar_t* icon, const wchar_t* label,
                     const std::wstring& defaultIcon, const std::wstring& hoverIcon, bool selected);

  // batch pages, arrangement, new device, oversold replacement
  void runBatchAppAction(batch_pages::AppAction action);
  void continueWithoutHDevices(batch_pages::AppAction action);
  std::optional<window_layout::Screen> arrangeScreen() const;
  void sendBatchNewEquipment(const std::vector<std::string>& padCodes);
  void openBatchChangeRegionForm();
  void subscribeReplacementEvents();
  // Under the device tables' lock: leaves the in-flight set; blocks the device for five minutes
  // unless a replacement already succeeded (then false).
  bool blockOversoldReplacement(int equipmentId, int code, const std::wstring& message);

  // Batch commands: a request whose accepted step and server-message box run on the UI thread,
  // bound to this window; the box hides the loading overlay first when hideOverlay is set.
  void sendBatchCommand(const std::string& path, const std::string& body, bool lane, std::function<void()> accepted,
                        bool hideOverlay = true);
  void sendPadCodeCommand(bool reset);
  void onBatchResetAccepted(const std::vector<std::int32_t>& sent, const std::vector<CloudOperationTarget>& targets);
  void showBatchRefusal(const std::wstring& text, bool toast);

  // Backups and clones (main_device_clone.cpp): the hidden device-manager item's window.
  void openDeviceClone();

  PadFilterState filter_;
  int billingFilter_ = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> tagsBuiltFor_;  // masks the tag row shows
  int typeFilter_ = 0;
  ui::Box* createCard_ = nullptr;
  // What the grid's cards were last laid out for: a filter run touches only the cards whose
  // visibility changed, unless the look changed.
  struct CardLook {
    int width = 0;
    int height = 0;
    int direction = -1;
    int scale = -1;
    bool simple = false;
    bool operator==(const CardLook&) const = default;
  };
  CardLook cardLook_;
  std::unordered_set<int> cardsShown_;  // the devices whose cards the grid shows
  std::unordered_set<int> previewIds_;  // the devices whose cards are filled, the only ones that preview
  std::deque<std::function<void()>> cardSteps_;
  bool cardFillScheduled_ = false;
  nbase::WeakCallbackFlag cardFillFlag_;
  std::unordered_set<ui::ListBox*> rowFillPending_;  // the lists whose fill pass is posted
  nbase::WeakCallbackFlag rowFillFlag_;
  int flatRowHeight_ = 0;  // a filled row's height, read from its skin at the first row
  int treeRowHeight_ = 0;
  bool groupDragging_ = false;
  int draggedGroupId_ = -1;
  nim_comp::CMenuWnd* activeMenu_ = nullptr;
  HWND scheduledRebootListWindow_ = nullptr;
  std::map<std::wstring, std::pair<nim_comp::CMenuWnd*, std::weak_ptr<void>>> menusByTitle_;
  std::function<ui::Window*(MainForm*)> settingsFactory_;
  std::function<void(const std::string&)> clickReporter_;
  bool fullscreenAtStart_ = false;
  ui::UiSize cornerSize_;  // the skin's round corner, applied as the shape below
  CornerMask cornerMask_;
  ui::UiSize maskBuiltFor_;
  main_frame::CornerOverlay* overlays_[4] = {};
  std::weak_ptr<void> overlaysAlive_[4];
  main_frame::SettingsDragProxy* dragProxy_ = nullptr;
  std::weak_ptr<void> dragProxyAlive_;
  nbase::WeakCallbackFlag gridScrollFlag_;
  struct RowStep {
    const void* key;  // the list or tree the step fills
    std::function<void()> run;
  };
  std::deque<RowStep> rowSteps_;
  nbase::WeakCallbackFlag rowSliceFlag_;
  bool selectItemPending_ = false;
  bool rowSliceScheduled_ = false;
  bool inRowSlice_ = false;
  bool logoutRunning_ = false;
  ui::Window* cacheToastOwner_ = nullptr;  // checked through cacheToastOwnerAlive_
  std::weak_ptr<void> cacheToastOwnerAlive_;
  nim_comp::BasicMsgBox* questionBox_ = nullptr;
  std::weak_ptr<void> questionBoxAlive_;
  ui::Window* settingsDialog_ = nullptr;  // the settings dialog while it is open

  LoginContext context_;
  std::shared_ptr<BatchExchange> batchExchange_;  // made at the first exchange
  std::function<std::optional<window_layout::Screen>()> arrangeScreenSource_;
  int sortType_ = 0;
  // What the last views pass was made from: a pass with the same list and order has nothing to do.
  std::uint64_t viewsListRevision_ = 0;
  int viewsSortType_ = -1;
  std::shared_ptr<ListRefresh> refresh_;
  bool initialLoadDone_ = false;
  bool controlsLocked_ = false;
  std::vector<std::pair<ui::Control*, bool>> lockedControls_;
  bool maximisedByUser_ = false;
  bool restarting_ = false;
  int expiringPadCount_ = 0;
  bool expireReminderDismissed_ = false;
  PadListBook book_;  // used under GlobalData::devices()
  BaiduRecoveryBook baiduRecoveries_;  // UI thread
  CloudOperationPoll fastPoll_;        // UI thread
  nbase::WeakCallbackFlag fastPollFlag_;
  std::atomic<std::int64_t> syncCardGeneration_{0};
  nbase::WeakCallbackFlag syncCardFlag_;
  int syncWindowsToClose_ = 0;
  nim_comp::MsgBox* syncBox_ = nullptr;  // checked through syncBoxAlive_
  std::weak_ptr<void> syncBoxAlive_;
  QirSyncRecovery qirRecovery_;
  nbase::WeakCallbackFlag baiduReadyFlag_;
  nbase::WeakCallbackFlag baiduSyncCallbackFlag_;
  std::atomic<std::int64_t> baiduSyncStartMs_{0};
  std::int32_t baiduReadyTicks_ = 0;
  std::shared_ptr<VolcanoSyncRun> volcanoSync_ = std::make_shared<VolcanoSyncRun>();
  std::shared_ptr<VolcanoSyncListener> volcanoSyncListener_;
  nbase::WeakCallbackFlag volcanoFollowUpFlag_;
  InputMethodSync inputMethod_;
  Decisions decisions_;
  std::unique_ptr<win::TrayIcon> tray_;
  bool trayOwned_ = false;  // the tray record names this window
  int clipboardListener_ = 0;
  int resumeListener_ = 0;
  nbase::WeakCallbackFlag systemConfigFlag_;
  nbase::WeakCallbackFlag previewDiagFlag_;
  std::vector<std::function<void()>> subscriptions_;  // removal closures
  std::unique_ptr<VolcanoPreview> volcanoPreview_;  // UI thread
  BaiduPreviewBook baiduPreview_;
  std::shared_ptr<BaiduTokenShared> baiduTokens_ = std::make_shared<BaiduTokenShared>();
  std::unique_ptr<MainWebPages> webPages_;
};
