/*
 * Runs the main window from creation to tray and exit: it fills and binds the controls, asks the
 * service for account, configuration and device data, and handles window messages. Replies come
 * back to the UI thread as tasks bound to the window or one of its flags, so they are dropped once
 * it is gone. The first device list waits for the configuration, but at most 3000 ms. A list
 * refresh is claimed in the shared ListRefresh, reads the server time, then the list, and applies
 * it to the device tables; endPadListRefresh gives the claim back and starts a refresh asked for
 * meanwhile.
 */
#include "main/main_form.h"
#include "main/main_web_pages.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "core/app_environment.h"
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/storage_manager.h"
#include "core/string_utils.h"
#include "core/static_tables.h"
#include "core/text_encoding.h"
#include "core/time_utils.h"
#include "login/notice_box.h"
#include "login/set_password_form.h"
#include "main/clipboard_history.h"
#include "main/json_read.h"
#include "main/pad_order.h"
#include "net/http_manager.h"
#include "net/url_text.h"
#include "net/worker_threads.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/backend.h"
#include "platform/kit/box.h"
#include "platform/kit/components/menu_wnd.h"
#include "platform/kit/label.h"
#include "platform/kit/progress.h"
#include "platform/kit/skin_builder.h"
#include "platform/win/clipboard.h"
#include "platform/win/power.h"
#include "platform/win/tray_icon.h"
#include "shell/notice_form.h"
#include "session/pad_control_bd.h"
#include "session/pad_control_ve.h"
#include "session/volcano_preview.h"
#include "devices/tile_box_list.h"
#include "main/settings_rules.h"
#include "video/preview_diag.h"

using namespace main_json;

namespace {

// The periodic list refresh ticks on this thread, apart from the UI thread, which is 0 in the
// posts below.
constexpr int kListThread = 1;
constexpr int kDialogStyle = 0x00CE0000;


// The controls an operation locks, in the order they are locked.
constexpr const wchar_t* kLockedControls[] = {
    L"btn_cloud", L"btn_add", L"btn_business", L"btn_space", L"btn_guide", L"btn_chat", L"image_activity",
    L"btnbox_avatar", L"btn_bean_num", L"btn_recharge", L"box_renewal", L"btn_coupon_num", L"btn_message",
    L"btn_setting", L"minbtn", L"maxbtn", L"restorebtn", L"btn_main_close", L"box_search", L"box_batch_search",
    L"btn_new_group1", L"btn_new_group2", L"btn_sort_type", L"btn_sort_type2", L"btn_sort_type3", L"btn_filter",
    L"btn_macro_recording", L"chk_sync", L"btn_batch", L"btn_application_operations", L"btn_more_operations",
    L"btn_direction", L"btn_authorized", L"btn_refresh", L"btn_view", L"btn_show_list", L"btn_expire_remind",
    L"box_expire_remind_popup", L"btn_buy1", L"btn_buy2"};


// Seconds of a "/time" reply in ms; the local clock when the text is no number.
std::int64_t serverTimeOf(const Json::Value& reply) {
  const std::string text = readString(reply, "data");
  char* end = nullptr;
  const double seconds = text.empty() ? NAN : std::strtod(text.c_str(), &end);
  // The whole text must be one finite number: "12x" stops short of the end and is refused, as is
  // an empty text, which becomes NAN. The upper limit keeps the product in range, since 9.2e15
  // seconds give 9.2e18 ms, just under the largest 64-bit value.
  if (!std::isfinite(seconds) || end != text.c_str() + text.size() || seconds < 0 || seconds > 9.2e15) {
    kavo::error("Server time reply is not a number, using the local clock");
    return utils::getTimeInMilliseconds();
  }
  // Multiplied before the cast, so fractions of a second survive: 1700000000.5 gives
  // 1700000000500.
  return static_cast<std::int64_t>(seconds * 1000.0);
}

void setVisible(ui::Window* window, const wchar_t* name, bool visible) {
  if (ui::Control* control = window->FindControl(name)) control->SetVisible(visible);
}

void setText(ui::Window* window, const wchar_t* name, const std::wstring& text) {
  if (auto* label = ui::findControl<ui::Label>(window, name)) label->SetText(text);
}

void selectOption(ui::Window* window, const wchar_t* name, bool selected) {
  if (auto* option = ui::findControl<ui::Option>(window, name)) option->Selected(selected, false);
}

}  // namespace

// The state of a list refresh, held by shared pointer so that the periodic task and the request
// callbacks can use it after the window is gone. Off the UI thread only the two flags, http and
// apiBase are used, and post for coming back; http and apiBase are set once, in the window's
// constructor.
struct MainForm::ListRefresh {
  std::atomic<bool> refreshing{false};
  std::atomic<bool> again{false};  // "EVENT_REQ_PADINFOLIST" came while a refresh ran
  HttpManager* http = nullptr;
  std::string apiBase;
  std::weak_ptr<void> alive;  // the window's flag: steps posted to the UI thread check it there
  MainForm* form = nullptr;   // reached only by those steps

  void post(std::function<void(MainForm*)> step) const {
    // The form pointer travels as a plain value and is used only if alive still holds when the
    // task runs on the UI thread.
    nbase::PostTask(0, nbase::WeakCallback(alive, [form = form, step = std::move(step)] { step(form); }));
  }
};

// The parameter is empty after the move, so the later initialisers read context_. It must stay
// declared before inputMethod_ in the class, because members are initialised in declaration order.
MainForm::MainForm(LoginContext context)
    : context_(std::move(context)),
      refresh_(std::make_shared<ListRefresh>()),
      inputMethod_(context_.http, context_.url("/user/system/config?versionCode=" + std::to_string(AppEnvironment::versionCode())),
                   {[this] { updateInputMethodOptions(); }, [this] { applyGlobalInputMethod(); }}) {
  sortType_ = normaliseSortType(StorageManager::instance().getInt("sort_type", 0));
  refresh_->http = context_.http;
  refresh_->apiBase = context_.apiBase;
  refresh_->alive = GetWeakFlag();
  refresh_->form = this;
  volcanoPreview_ = std::make_unique<VolcanoPreview>();
  volcanoPreview_->setRenewalFailedHandler([this](const std::wstring& message) { showBox(message); });
  baiduTokens_->alive = GetWeakFlag();
  baiduTokens_->form = this;
  // Shares ownership of the whole ListRefresh while pointing at its flag, so the flag cannot
  // vanish under the token code when the window goes first.
  baiduTokens_->refreshBusy = std::shared_ptr<std::atomic<bool>>(refresh_, &refresh_->refreshing);
}

MainForm* MainForm::open(const LoginContext& context) {
  auto* form = new MainForm(context);
  form->Create(nullptr, kClassName, kDialogStyle, 0);
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

// The web pages go first, then pending tasks are cancelled, and then the bus and the system
// listeners lose their callbacks, all while the other members these callbacks use still exist.
MainForm::~MainForm() {
  webPages_.reset();
  cancelOwnerFlags();
  for (auto& unsubscribe : subscriptions_) unsubscribe();
  subscriptions_.clear();
  if (clipboardListener_) win::RemoveClipboardListener(clipboardListener_);
  if (resumeListener_) win::RemoveResumeListener(resumeListener_);
}

// Cancelling a flag drops the tasks bound to it so far, including delayed ones still waiting;
// callbacks made from it later are not affected.
void MainForm::cancelOwnerFlags() {
  inputMethod_.cancel();
  systemConfigFlag_.Cancel();
  previewDiagFlag_.Cancel();
  gridScrollFlag_.Cancel();
  fastPollFlag_.Cancel();
  fastPoll_.reset();
  syncCardFlag_.Cancel();
  baiduReadyFlag_.Cancel();
  baiduSyncCallbackFlag_.Cancel();
  volcanoFollowUpFlag_.Cancel();
}

// ---- start-up ----

void MainForm::InitWindow() {
  SetText(L"昆瓦云手机");
  // Clipboard changes and resumes are turned into ordinary window messages, so HandleMessage
  // answers them in one place whatever their source.
  clipboardListener_ = win::AddClipboardListener(ToWeakCallback([this] { SendMessage(WM_DRAWCLIPBOARD); }));
  resumeListener_ = win::AddResumeListener(
      ToWeakCallback([this] { SendMessage(WM_POWERBROADCAST, win::kPowerResumeAutomatic); }));

  // The corners are this window's own shape, with the overlays that smooth them.
  cornerSize_ = GetRoundCorner();
  SetRoundCorner(0, 0);
  decideWindowSize();
  if (PreviewDiag::instance().cardOnly() && PreviewDiag::instance().enabled()) {
    kavo::info("[PreviewDiag] D2 card-only mode: skip Volcano SDK initialization");
  }
  startVolcanoEngine();
  setInitialStates();
  bindControls();
  bindShellWindows();

  if (StorageManager::instance().getBool("first_install", true)) {
    // Written before the guide opens, so a run that ends during the guide does not show it again.
    StorageManager::instance().setBool("first_install", false);
    decisions_.guideRequested = true;
    showFirstRunGuide();
  }

  reqUserInfo();
  reqCommonConfig();
  showLoadingTips(true);

  systemConfigFlag_.Cancel();
  inputMethod_.reset();

  // The same callback is handed to the configuration countdown and to a 3000 ms timer. If the
  // configuration is complete after 800 ms the list loads then; if the service hangs it loads at
  // 3000 ms. onInitialSystemConfigDone ignores the second call.
  auto initialDone = systemConfigFlag_.ToWeakCallback([this] { onInitialSystemConfigDone(); });
  refreshSystemConfig([initialDone] { nbase::PostTask(0, initialDone); });
  nbase::PostDelayedTask(0, initialDone, std::chrono::milliseconds(3000));
  // Every 600000 ms, that is 10 minutes, the values are read again, with no completion because the
  // list no longer waits for them.
  nbase::PostRepeatedTask(0, systemConfigFlag_.ToWeakCallback([this] { refreshSystemConfig({}); }), std::chrono::milliseconds(600000));

  // The token lane keeps the order of these sends: the credentials go out before the popups.
  reqVolcanoStsToken();
  reqVolcanoStsTokenType4();
  reqForceUpdateInfo(false, nullptr);
  reqPopupDialogs();
  promptModifyPassword();

  // The periodic refresh never reaches the window from thread 1: it only reads the shared flag
  // and starts the requests, whose steps come back to the UI thread bound to the window.
  nbase::PostRepeatedTask(kListThread,
                          nbase::WeakCallback(GetWeakFlag(), [refresh = refresh_] {
                            // The flag is tested first because startRefresh answers a busy,
                            // non-event call with the too-frequent toast, which the person did not
                            // cause.
                            if (!refresh->refreshing.load()) startRefresh(refresh, false, false);
                          }),
                          std::chrono::milliseconds(30000));

  subscribeEvents();
  subscribeSessionEvents();
  reqCvmStatusConfig();
  reqMacroList(this);

  if (PreviewDiag::instance().enabled()) {
    reportPreviewDiagCounters();
    PreviewDiag::instance().report("init");
    schedulePreviewDiagSnapshot();
  }
}

// Puts the stored settings into the controls before bindControls attaches the handlers, so filling
// them in does not run those handlers.
void MainForm::setInitialStates() {
  for (const wchar_t* name : {L"tabbox_list", L"tabbox_main", L"tabbox_result"}) {
    if (auto* tab = ui::findControl<ui::TabBox>(this, name)) tab->SelectItem(0);
  }
  for (const wchar_t* name : {L"box_renewal", L"btn_expire_remind", L"box_expire_remind_popup", L"box_business"}) {
    setVisible(this, name, false);
  }
  setVisible(this, L"btn_goto_batch_search", true);
  const UserInfo& user = *GlobalData::instance().user();
  setText(this, L"label_main_name", utils::utf8ToWide(user.nickName));
  setText(this, L"label_setting_name", utils::utf8ToWide(user.nickName));
  setText(this, L"label_setting_phone", utils::maskPhone(utils::utf8ToWide(user.mobilePhone)));
  updateUserInfoControls();
  updateInputMethodOptions();

  StorageManager& settings = StorageManager::instance();
  const int exitMode = settings.getInt("setting_exit", 1);
  // Only 0 and 1 are known values: 0 picks option_exit_app and 1 picks option_exit_tray. Any other
  // stored number, such as 5, reaches option_exit_tray with false, so this call selects neither.
  selectOption(this, exitMode == 0 ? L"option_exit_app" : L"option_exit_tray", exitMode == 0 || exitMode == 1);
  const int guidePos = settings.getInt("setting_guide_pos", 1);
  selectOption(this, guidePos == 0 ? L"option_guide_bottom" : L"option_guide_side", guidePos == 0 || guidePos == 1);
  setText(this, L"edit_shortcut_upper", utils::utf8ToWide(settings.getString("upper", "")));
  setText(this, L"edit_shortcut_below", utils::utf8ToWide(settings.getString("below", "")));
  if (auto* combo = ui::findControl<ui::Combo>(this, L"combo_quality")) {
    combo->RemoveAll();
    for (const wchar_t* text : {L"超清", L"高清", L"普通", L"流畅"}) combo->AddString(text);
    // The stored level is an index into the list just filled, so the order of the four texts is
    // part of the setting's meaning; the default 1 is the second entry.
    combo->SelectItem(settings.getInt("quality_level", 1), false);
  }
  const int windowSize = settings.getInt("window_size", 2);
  const wchar_t* sizeOptions[] = {L"option_small_window", L"option_middle_window", L"option_big_window", L"option_custom_window"};
  // The range check protects the array index; a stored value outside 0 to 3 leaves the options as
  // the layout has them.
  if (windowSize >= 0 && windowSize <= 3) selectOption(this, sizeOptions[windowSize], true);
  if (auto* width = ui::findControl<ui::Label>(this, L"edit_custom_width")) {
    width->SetVisible(windowSize == 3);
    // Value 3 is the custom size, the only one with a width of its own; 320 is used when none was
    // stored.
    if (windowSize == 3) width->SetText(std::to_wstring(settings.getInt("window_custom_width", 320)));
  }
  const int modifySize = settings.getInt("window_modify_size", 1);
  selectOption(this, modifySize == 0 ? L"option_record" : L"option_no_record", modifySize == 0 || modifySize == 1);
  const int direction = settings.getInt("screen_direction", 0);
  const wchar_t* directionOptions[] = {L"option_follow_app", L"option_landscape", L"option_portrait"};
  if (direction >= 0 && direction <= 2) selectOption(this, directionOptions[direction], true);
  const int position = settings.getInt("window_position", 0);
  const wchar_t* positionOptions[] = {L"option_window_center", L"option_window_cascade", L"option_window_remember"};
  if (position >= 0 && position <= 2) selectOption(this, positionOptions[position], true);
  const int closeSync = settings.getInt("window_colse_sysn", 1);
  selectOption(this, closeSync == 1 ? L"option_colse_sysn_open" : L"option_colse_sysn_close", closeSync == 0 || closeSync == 1);
  // The size options are enabled only with option_no_record chosen, which is value 1.
  setWindowSizeOptionsEnabled(modifySize == 1);
  setDeviceBarTabFonts(FindControl(L"option_list_all"));
  const ViewStateInfo& view = *GlobalData::instance().viewState();
  updateViewScaleLabel(view.cardScale);
  setDirectionButtonImages(view.cardDirection);
  setText(this, L"label_current_version", L"当前版本：V" + AppEnvironment::displayVersion());
  setText(this, L"label_main_brand_version", L"v" + AppEnvironment::displayVersion());
}

void MainForm::bindControls() {
  // The action is copied into the callback, which outlives this call; an option missing from the
  // layout is passed over.
  auto onSelect = [this](const wchar_t* name, std::function<void()> action) {
    if (auto* option = ui::findControl<ui::Option>(this, name)) {
      option->AttachSelect(ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  onSelect(L"option_cloud_input_method", [this] { onInputMethodChanged(0); });
  onSelect(L"option_local_input_method", [this] { onInputMethodChanged(1); });
  if (ui::Control* activity = FindControl(L"image_activity")) {
    activity->AttachEvent(ui::kEventMouseButtonUp, ToWeakCallback([this](ui::EventArgs*) {
      if (!controlsLocked_) reqPopupDialogs();
      return true;
    }));
  }
  bindDeviceBar();
  bindSettings();
  bindHandlers();
  bindMacroButton();
  // The host in the login context wins; an empty one falls back to the environment's.
  webPages_ = std::make_unique<MainWebPages>(
      this, context_.webHost.empty() ? AppEnvironment::instance().webHost() : context_.webHost);
  webPages_->bind();
}

// ---- device list ----

bool MainForm::isRefreshing() const { return refresh_->refreshing.load(); }

void MainForm::reqPadInfoAllList(bool tokenLane) { startRefresh(refresh_, tokenLane, false); }

// May be called from any thread. It claims the refresh, asks for the server time and hands over to
// onServerTime, which asks for the list; the claim ends in endPadListRefresh.
void MainForm::startRefresh(const std::shared_ptr<ListRefresh>& refresh, bool tokenLane, bool fromEvent) {
  bool idle = false;
  // Test and set in one step, so of two threads calling together only one goes on. The expected
  // value must be false at the call, and a failed exchange overwrites it.
  if (!refresh->refreshing.compare_exchange_strong(idle, true)) {
    // The refresh under way goes on; a device operation's request runs once after it.
    if (fromEvent) {
      // Only a mark is kept: three events during one refresh lead to one further refresh.
      refresh->again.store(true);
      return;
    }
    kavo::debug("padlist refreshing");
    refresh->post([](MainForm* form) { form->onPadListRefreshTooFrequent(); });
    return;
  }
  refresh->http->http_get_public(
      refresh->apiBase + "/time",
      [refresh, tokenLane](const Json::Value& reply) {
        const std::int64_t now = serverTimeOf(reply);
        refresh->post([now, tokenLane](MainForm* form) { form->onServerTime(now, tokenLane); });
      },
      [refresh, tokenLane](int, const std::wstring& message) {
        // An error reply still allows the list to load, with the local clock in place of the
        // server's. The message is posted after the step that goes on, so the list request is not
        // held up by the box.
        const std::int64_t now = utils::getTimeInMilliseconds();
        refresh->post([now, tokenLane](MainForm* form) { form->onServerTime(now, tokenLane); });
        refresh->post([message](MainForm* form) { form->showBox(message); });
      },
      false,
      [refresh](int code) {
        kavo::info("System time transport failure finalized pad list refresh code={}", code);
        // After a transport failure the list is not asked for, so the claim is given back at once;
        // left set, it would block later refreshes.
        refresh->post([](MainForm* form) { form->endPadListRefresh(); });
      });
}

void MainForm::onServerTime(std::int64_t serverTimeMs, bool tokenLane) {
  // Stored before the list is asked for, because applyPadListReply passes this time to
  // applyPadList.
  GlobalData::instance().viewState()->serverTimeMs = serverTimeMs;
  reqPadList(tokenLane);
}

std::string MainForm::buildPadListUrl() const {
  return context_.url("/userEquipment/list?queryAuthorizedEquipments=true&supplierType=0&versionCode=" +
                      std::to_string(AppEnvironment::versionCode()));
}

void MainForm::reqPadList(bool tokenLane) {
  auto refresh = refresh_;
  context_.http->http_get(
      buildPadListUrl(),
      [refresh](const Json::Value& reply) {
        // Held by shared pointer so that the posted step can carry the decoded list without
        // copying it, std::function needing a copyable callable.
        auto decoded = std::make_shared<PadListReply>(decodePadList(reply));
        if (decoded->malformed) {
          // The list on screen stays as it is: a reply of the wrong shape is no empty list.
          kavo::error("Pad list reply malformed; the list is kept");
          refresh->post([](MainForm* form) {
            form->endPadListRefresh();
            form->showBox(reply_text::kBadFormat);
          });
          return;
        }
        // The records of devices not yet known are made and filled here rather than on the UI thread.
        std::vector<std::int32_t> unrecorded;
        {
          // The device tables are held just for comparing ids. Making the records happens after
          // the block, when the UI thread can use the tables again.
          auto tables = GlobalData::instance().devices();
          unrecorded = unrecordedIds(*decoded, *tables);
        }
        makeNewRecords(*decoded, unrecorded);
        refresh->post([decoded](MainForm* form) mutable {
          form->applyPadListReply(*decoded);
          // What the apply left of the reply (thousands of entries) is freed on the list's worker.
          nbase::PostTask(net_threads::kPadList, [left = std::move(decoded)] {});
        });
      },
      [refresh](int, const std::wstring& message) {
        refresh->post([message](MainForm* form) {
          // The claim is released before the message, so a refresh can start while the box is up.
          form->endPadListRefresh();
          form->showBox(message);
        });
      },
      tokenLane,
      [refresh](int code) {
        kavo::info("Pad list refresh transport failure finalized code={}", code);
        refresh->post([](MainForm* form) { form->endPadListRefresh(); });
      });
}

void MainForm::applyPadListReply(PadListReply& reply) {
  GlobalData& data = GlobalData::instance();
  PadListOutcome outcome;
  {
    auto tables = data.devices();
    // The reply is moved from: applyPadList takes what it needs, and the caller disposes of the
    // remainder.
    outcome = applyPadList(*tables, std::move(reply), book_, data.user()->userId, data.viewState()->serverTimeMs);
  }
  // The recoveries call into sessions and cards: after the tables' lock is released.
  for (const auto& [id, code] : outcome.baiduRecoveryStarts) startBaiduReplacementRecovery(id, code, "instance-code-changed");
  for (int id : outcome.baiduRecoveryCancels) cancelBaiduReplacementRecovery(id, "replacement-is-not-baidu");
  // Must be set before updateExpiryReminder, which reads it.
  expiringPadCount_ = outcome.expiringCount;
  updateExpiryReminder();
  preloadBaiduControlTokens();
}

// Chooses between popup, button and neither. Say 3 devices are expiring and the person closes the
// popup: a refresh that finds 2 changes the number only. A refresh that finds 0 hides both and
// forgets the dismissal, so a later 1 opens the popup again.
void MainForm::updateExpiryReminder() {
  auto* label = ui::findControl<ui::Label>(this, L"label_expire_count");
  ui::Control* popup = FindControl(L"box_expire_remind_popup");
  ui::Control* button = FindControl(L"btn_expire_remind");
  if (expiringPadCount_ > 0) {
    if (label) label->SetText(std::to_wstring(expiringPadCount_));
    if (!expireReminderDismissed_) {
      if (popup) popup->SetVisible(true);
      if (button) button->SetVisible(false);
    }
  } else {
    expireReminderDismissed_ = false;
    if (popup) popup->SetVisible(false);
    if (button) button->SetVisible(false);
  }
  setVisible(this, L"btn_filter", true);
}

// The flag goes down before the rerun; otherwise startRefresh would find it set and only store the
// request again. exchange reads and clears the mark in one step, so an event arriving meanwhile is
// not wiped unseen.
void MainForm::endPadListRefresh() {
  refresh_->refreshing.store(false);
  showLoadingTips(false);
  if (refresh_->again.exchange(false)) startRefresh(refresh_, false, true);
}

void MainForm::onPadListRefreshTooFrequent() {
  showLoadingTips(false);
  login_ui::showToast(this, L"刷新的太频繁了", 2000);
}

void MainForm::reqCvmStatusConfig() {
  // Sent asynchronously: a slow service must not freeze the window while it starts.
  context_.http->http_post(
      context_.url("/cvmStatusConfig/list"), "{\"\":\"\"}",
      [weak = GetWeakFlag(), this](const Json::Value& reply) {
        auto texts = std::make_shared<std::unordered_map<std::int32_t, std::string>>();
        const Json::Value& data = member(reply, "data");
        auto enter = [&](const Json::Value& item) {
          // Items that are no objects are passed over, and a status that occurs twice keeps the
          // later text.
          if (item.isObject()) (*texts)[readInt(item, "cvmStatus")] = readString(item, "copywriting");
        };
        if (data.isArray()) {
          for (const auto& item : data) enter(item);
        } else {
          enter(data);
        }
        // The map is built on the reply's thread and replaced as a whole on the UI thread, so
        // statuses missing from the new reply disappear.
        nbase::PostTask(0, nbase::WeakCallback(weak, [texts] { GlobalData::instance().commonConfig()->cvmStatusTexts = *texts; }));
      },
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { showBox(message); }));
      });
}

// ---- configuration ----

void MainForm::reqCommonConfig() {
  context_.http->http_get(
      context_.url("/configure/getCommonConfig"),
      [weak = GetWeakFlag(), this](const Json::Value& reply) {
        const CommonConfigValues values = decodeCommonConfig(reply);
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, values] {
                          // A preview put off for want of these values is resumed only when
                          // applyCommonConfig returns true.
                          if (applyCommonConfig(*GlobalData::instance().commonConfig(), values)) {
                            resumeDeferredVolcanoPreview(false);
                          }
                        }));
      },
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] {
                          showLoadingTips(false);
                          showBox(message);
                        }));
      });
}

void MainForm::refreshSystemConfig(std::function<void()> completion) {
  // One count for the account id, one for the input method and one per key. Each request must
  // count down exactly once, on success as on failure, or the completion would come early or not
  // at all.
  ConfigCountDown countDown(kSystemConfigRequestCount, std::move(completion));
  reqVolcengineAccountId(countDown);
  inputMethod_.read([countDown] { countDown(); });
  for (const std::wstring& key : kSystemConfigKeys) reqSystemConfigValue(utils::wideToUtf8(key), countDown);
  kavo::info("System config refresh requested count={} intervalMinutes={}", kSystemConfigRequestCount, 10);
}

void MainForm::reqVolcengineAccountId(const ConfigCountDown& countDown) {
  // Bound to systemConfigFlag_ rather than the window's own flag: cancelling it drops replies in
  // flight together with their count-down.
  auto stored = systemConfigFlag_.ToWeakCallback([this, countDown](const SystemConfigValue& value) {
    if (applyVolcengineAccountValue(*GlobalData::instance().systemConfig(), value)) {
      // The account id serves both preview controllers, so both are resumed.
      resumeDeferredVolcanoPreview(false);
      resumeDeferredVolcanoPreview(true);
    }
    countDown();
  });
  auto failed = systemConfigFlag_.ToWeakCallback([countDown](int code, const std::wstring& message) {
    kavo::error("System config request failed key={} code={} msg={}, keep current value", kVolcengineAccountKey, code,
                utils::wideToUtf8(message));
    // The failure keeps the stored value but still counts, so the first list load need not wait
    // for the 3000 ms limit.
    countDown();
  });
  context_.http->http_get(
      context_.url(std::string("/configure/getSystemConfig?configKey=") + urlEncode(kVolcengineAccountKey)),
      [stored](const Json::Value& reply) {
        const SystemConfigValue value = decodeSystemConfigValue(reply);
        nbase::PostTask(0, [stored, value] { stored(value); });
      },
      [failed](int code, const std::wstring& message) { nbase::PostTask(0, [failed, code, message] { failed(code, message); }); },
      true);
}

void MainForm::reqSystemConfigValue(const std::string& key, const ConfigCountDown& countDown) {
  auto stored = systemConfigFlag_.ToWeakCallback([key, countDown](const SystemConfigValue& value) {
    applySystemConfigValue(*GlobalData::instance().systemConfig(), key, value);
    countDown();
  });
  auto failed = systemConfigFlag_.ToWeakCallback([key, countDown](int code, const std::wstring& message) {
    applySystemConfigFailure(key, code, message);
    countDown();
  });
  context_.http->http_get(
      context_.url("/configure/getSystemConfig?configKey=" + urlEncode(key)),
      [stored](const Json::Value& reply) {
        const SystemConfigValue value = decodeSystemConfigValue(reply);
        nbase::PostTask(0, [stored, value] { stored(value); });
      },
      [failed](int code, const std::wstring& message) { nbase::PostTask(0, [failed, code, message] { failed(code, message); }); });
}

void MainForm::onInitialSystemConfigDone() {
  if (initialLoadDone_) return;
  initialLoadDone_ = true;
  kavo::info("Initial system config wait completed, start loading pad list");
  reqPadInfoAllList(true);
}

void MainForm::updateInputMethodOptions() {
  const int mode = isLocalInputMethodMode();
  selectOption(this, L"option_cloud_input_method", mode == 0);
  selectOption(this, L"option_local_input_method", mode == 1);
  refreshSettingsInputMethod();
}

void MainForm::applyGlobalInputMethod() {
  // The sessions are copied out first: applying a mode calls into the vendors, whose threads
  // look the session map up meanwhile.
  std::vector<std::shared_ptr<PadControlVe>> volcano;
  std::vector<std::shared_ptr<PadControlBD>> baidu;
  {
    auto controls = GlobalData::instance().padControls();
    for (const auto& [id, session] : *controls) {
      if (auto ve = std::dynamic_pointer_cast<PadControlVe>(session)) {
        volcano.push_back(std::move(ve));
      } else if (auto bd = std::dynamic_pointer_cast<PadControlBD>(session)) {
        baidu.push_back(std::move(bd));
      }
    }
  }
  for (const auto& session : volcano) session->applyInputMethodMode();
  for (const auto& session : baidu) session->applyInputMethodMode();
  kavo::info("Global input method applied mode={} volcanoControlCount={} baiduControlCount={}",
             inputMethodModeName(isLocalInputMethodMode()), volcano.size(), baidu.size());
}

// ---- account requests ----

void MainForm::reqUserInfo() {
  const std::string phone = GlobalData::instance().user()->mobilePhone;
  context_.http->http_get(
      context_.url("/user/getUserInfo?mobilePhone=" + urlEncode(phone)),
      [weak = GetWeakFlag(), this](const Json::Value& reply) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, reply] {
                          // Decoded on the UI thread, because decoding also reads the current user
                          // record.
                          onUserInfo(decodeUserInfo(reply, *GlobalData::instance().user()));
                        }));
      },
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] {
                          showLoadingTips(false);
                          showBox(message);
                        }));
      });
}

void MainForm::onUserInfo(const UserInfo& decoded) {
  // The fields are written inside updateUser and the controls are redrawn after it returns, so
  // they read the finished record.
  GlobalData::instance().updateUser([&decoded](UserInfo& session) { applyUserInfo(session, decoded); });
  updateUserInfoControls();
}

void MainForm::reqForceUpdateInfo(bool manual, ui::Window* owner) {
  // The owner can close before the reply. Its pointer is used only after this flag is checked on
  // the UI thread; without an owner the flag is empty and counts as expired.
  std::weak_ptr<void> ownerAlive = owner ? owner->GetWeakFlag() : std::weak_ptr<void>();
  const std::string url = context_.url("/pcVersion/pcCheckForceUpdateInfo?channelName=" +
                                       urlEncode(AppEnvironment::instance().channel()) +
                                       "&versionCode=" + std::to_string(AppEnvironment::versionCode()));
  context_.http->http_get(
      url,
      [weak = GetWeakFlag(), this, manual, ownerAlive, owner](const Json::Value& reply) {
        const ForceUpdateInfo info = decodeForceUpdateInfo(reply);
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, manual, info, ownerAlive, owner] {
                          onForceUpdateInfo(manual, info, ownerAlive, owner);
                        }));
      },
      [weak = GetWeakFlag(), this, ownerAlive, owner](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message, ownerAlive, owner] {
                          showBox(message, ownerAlive.expired() ? nullptr : owner);
                        }));
      });
}

void MainForm::onForceUpdateInfo(bool manual, const ForceUpdateInfo& info, std::weak_ptr<void> ownerAlive,
                                 ui::Window* owner) {
  ui::Window* parent = owner && !ownerAlive.expired() ? owner : this;
  switch (decideUpdate(info, manual, AppEnvironment::versionCode())) {
    case UpdateDecision::kShowUpgrade:
      ++decisions_.upgradeWindows;
      decisions_.lastUpgrade = info;
      kavo::info("Forced update offered versionCode={} force={} renew={}", info.versionCode, info.forceUpdate, info.isRenew);
      openUpgradeForm(info, parent);
      break;
    case UpdateDecision::kAlreadyLatest: {
      std::weak_ptr<void> parentAlive = parent->GetWeakFlag();
      // Posted and bound to the parent's own flag, so the box opens after this step and not at all
      // when the parent is gone by then.
      nbase::PostTask(0, nbase::WeakCallback(parentAlive, [parent] { login_ui::showNoticeBox(parent, L"当前已是最新版本", L"提示"); }));
      break;
    }
    case UpdateDecision::kNothing:
      break;
  }
}

void MainForm::reqPopupDialogs() {
  context_.http->http_get(
      context_.url("/vpopDialog/getUserVpopDialog?allPopups=1"),
      [weak = GetWeakFlag(), this](const Json::Value& reply) {
        const PopupDecision decision = decidePopup(reply);
        // No popup means no task. onPopups relies on this, since it treats whatever is not an
        // activity as a notice.
        if (decision.kind == PopupDecision::kNone) return;
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, decision] { onPopups(decision); }));
      },
      [weak = GetWeakFlag(), this](int, const std::wstring& message) {
        nbase::PostTask(0, nbase::WeakCallback(weak, [this, message] { showBox(message); }));
      },
      true);
}

void MainForm::onPopups(const PopupDecision& decision) {
  decisions_.lastPopup = decision;
  if (decision.kind == PopupDecision::kActivity) {
    decisions_.activityImage = decision.floatBtnImgUrl;
    ++decisions_.activityPopups;
    openActivityForm(decision.pcPopImgUrl, decision.activityCode);
  } else {
    ++decisions_.noticeWindows;
    openNoticeForm(decision.name, decision.popContent);
  }
}

void MainForm::openNoticeForm(const std::string& title, const std::string& content) {
  NoticeForm::ShowOver(GetHWND(), title, content);
}

void MainForm::reqSaveActivityBrowseLog(const std::string& activityCode) {
  Json::Value body(Json::objectValue);
  body["activityCode"] = activityCode;
  // Empty callbacks: the log is sent without regard to its outcome.
  context_.http->http_post(context_.url("/activityBrowseLog/saveLog"), jsonToString(body), {}, {});
}

void MainForm::promptModifyPassword() {
  if (StorageManager::instance().getInt("showModifyPassword", 0) == 0) return;
  // Posted so that the dialog opens after InitWindow has finished, not in the middle of it.
  nbase::PostTask(0, ToWeakCallback([this] {
    auto* form = new SetPasswordForm(context_);
    form->Create(GetHWND(), SetPasswordForm::kClassName, kDialogStyle, 0);
    form->CenterWindow();
    form->ShowModalFake(GetHWND());
  }));
}

std::pair<bool, std::string> MainForm::getToken(const std::string& browser) const {
  // The two spellings differ only in the capital: "cloud" gets "Win", any other name gets "win".
  return getTokenAnswer(*GlobalData::instance().user(), browser == "cloud" ? "Win" : "win");
}

void MainForm::showBox(const std::wstring& message, ui::Window* owner) {
  login_ui::showNoticeBox(owner ? owner : this, message);
}

void MainForm::reportPreviewDiagCounters() {
  reportVolcanoDiagCounters();
}

void MainForm::schedulePreviewDiagSnapshot() {
  if (!PreviewDiag::instance().enabled()) return;
  // Each run arranges the next, 30000 ms later. Cancelling first leaves a single chain even if
  // this is called while one is waiting.
  previewDiagFlag_.Cancel();
  nbase::PostDelayedTask(0, previewDiagFlag_.ToWeakCallback([this] {
                           reportPreviewDiagCounters();
                           PreviewDiag::instance().report("periodic");
                           schedulePreviewDiagSnapshot();
                         }),
                         std::chrono::milliseconds(30000));
}

// ---- helpers ----

void MainForm::showLoadingTips(bool show) {
  ui::Box* root = GetRoot();
  if (!root) return;
  // The old panel is removed in either case, so repeated calls with true do not stack panels, and
  // a call with false needs nothing more.
  if (ui::Control* old = FindControl(L"LoadingTips")) {
    if (ui::Box* parent = old->GetParent()) parent->Remove(old);
  }
  if (!show) return;
  ui::SkinBuilder builder;
  ui::Box* tips = builder.Create(L"kavo/main_loading_tips.xml", this);
  if (!tips) return;
  tips->SetName(L"LoadingTips");
  ui::Box* host = dynamic_cast<ui::Box*>(FindControl(L"box_device_list"));
  (host ? host : root)->Add(tips);
}

bool MainForm::isLoadingTipsShown() const { return FindControl(L"LoadingTips") != nullptr; }

void MainForm::setMainControlsLocked(bool locked) {
  // Only a change of state touches the controls. A second lock would record them all as disabled,
  // and the unlock would then leave them so.
  if (locked != controlsLocked_) {
    controlsLocked_ = locked;
    if (locked) {
      lockedControls_.clear();
      for (const wchar_t* name : kLockedControls) {
        ui::Control* control = FindControl(name);
        if (!control) continue;
        // Every state is read before any control is disabled, so switching off one cannot falsify
        // what is noted for another. A control that was already off stays off after the unlock.
        lockedControls_.emplace_back(control, control->IsEnabled());
      }
      for (auto& [control, enabled] : lockedControls_) control->SetEnabled(false);
    } else {
      for (auto& [control, enabled] : lockedControls_) control->SetEnabled(enabled);
      lockedControls_.clear();
    }
  }
  // Done on every call, even when the state has not changed, so that the rows are brought in line
  // with it again.
  applyLockToRows(locked);
}

bool MainForm::isSyncBlockingOperation() {
  if (GlobalData::instance().viewState()->syncRunning != 1) return false;
  login_ui::showToast(this, L"正在同步操作中，请先关闭同步操作", 2000);
  return true;
}

void MainForm::updateUserInfoControls() {
  const UserInfo& user = *GlobalData::instance().user();
  setText(this, L"btn_coupon_num", L"优惠券：" + std::to_wstring(user.couponNumber));
  setText(this, L"btn_bean_num", std::to_wstring(user.accountBalance));
  const std::wstring phone = utils::utf8ToWide(user.mobilePhone);
  // A number too short to hide four digits of shows as it is.
  setText(this, L"label_main_phone", phone.size() <= 3 ? phone : utils::maskPhone(phone));
  setVisible(this, L"box_business", user.whetherBigUser);
  if (ui::Control* wechat = FindControl(L"btn_wechat")) {
    wechat->SetBkImage(user.bindWechat ? L"main/btn_wechat_light.png" : L"main/btn_wechat_gray.png");
  }
  if (ui::Control* qq = FindControl(L"btn_qq")) qq->SetBkImage(user.bindQQ ? L"main/btn_qq_light.png" : L"main/btn_qq_gray.png");
}

void MainForm::selectSideNavItem(int index) {
  for (int i = 0; i < 5; ++i) {
    // Exactly the item at index is selected; an index outside 0 to 4 clears all five.
    if (auto* item = ui::findControl<ui::CheckBox>(this, kSideNavItems[i])) item->Selected(i == index, false);
  }
}

// ---- window messages ----

LRESULT MainForm::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  switch (uMsg) {
    case WM_POWERBROADCAST:
      // 18 is PBT_APMRESUMEAUTOMATIC and 7 is PBT_APMRESUMESUSPEND.
      if (wParam == 18 || wParam == 7) refreshInputMethodConfig("system-resume");
      break;
    case WM_SHOWWINDOW:
      if (wParam) {
        // Posted, so the corners are laid out once the show has been processed.
        PostMessage(kRelayoutMessage);
      } else {
        hideCornerOverlayWindows();
      }
      placeSettingsDragProxy();
      break;
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
      applyRoundedRegion();
      updateCornerOverlays();
      placeSettingsDragProxy();
      break;
    case WM_NCLBUTTONDBLCLK: {
      // Set before the checks, so the kit does not act on the double click even when a button is
      // missing.
      bHandled = true;
      ui::Control* maxButton = FindControl(L"maxbtn");
      ui::Control* restoreButton = FindControl(L"restorebtn");
      if (!maxButton || !restoreButton) return 0;
      const bool maximised = IsMaximized();
      // The buttons show what the window can do next: a maximised window is about to be restored,
      // so maxbtn appears and restorebtn goes.
      maxButton->SetVisible(maximised);
      restoreButton->SetVisible(!maximised);
      SendMessage(WM_SYSCOMMAND, maximised ? SC_RESTORE : SC_MAXIMIZE);
      return 0;
    }
    case WM_KEYDOWN:
      // 116 is VK_F5.
      if (wParam == 116) {
        const LRESULT result = onF5();
        if (result != 2) {
          bHandled = true;
          return result;
        }
      }
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command itself, so they are masked off: 0xF032, sent
      // by a double click on the caption, counts as SC_MAXIMIZE, 0xF030.
      if ((wParam & 0xFFF0) == SC_MAXIMIZE) maximisedByUser_ = true;
      if ((wParam & 0xFFF0) == SC_MINIMIZE) maximisedByUser_ = false;
      break;
    case WM_ENTERSIZEMOVE:
      if (maximisedByUser_) {
        // Cleared first, because the SendMessage below comes back into this method. Dragging a
        // window maximised by command thus restores it once, at the start of the move.
        maximisedByUser_ = false;
        ui::Control* maxButton = FindControl(L"maxbtn");
        ui::Control* restoreButton = FindControl(L"restorebtn");
        if (maxButton && restoreButton && IsMaximized()) {
          maxButton->SetVisible(true);
          restoreButton->SetVisible(false);
          SendMessage(WM_SYSCOMMAND, SC_RESTORE);
        }
      }
      break;
    case WM_DPICHANGED:
      PostMessage(kRelayoutMessage);
      placeSettingsDragProxy();
      break;
    case WM_DRAWCLIPBOARD: {
      const std::optional<std::wstring> text = win::GetClipboardText();
      const std::string utf8 = text ? utils::wideToUtf8(*text) : std::string();
      // A clipboard without text is offered as an empty record. When the history refuses a record,
      // no event is posted and the kit does not see the message.
      if (!addClipboardRecord(GlobalData::instance().clipboardHistory(), utf8)) {
        bHandled = true;
        return 0;
      }
      EventBus<std::wstring>::instance().post("EVENT_CLIPBOARD_ADD", *text);
      break;
    }
    case kTrayMessage:
      bHandled = true;
      return showTrayMenu(uMsg, wParam, lParam);
    case kRelayoutMessage:
      bHandled = true;
      applyRoundedRegion();
      updateCornerOverlays();
      return 0;
    default:
      break;
  }
  return nim_comp::WindowEx::HandleMessage(uMsg, wParam, lParam, bHandled);
}

// 0: handled, 1: refused during group sync, 2: refreshed, then the kit's own handling.
LRESULT MainForm::onF5() {
  // Checked ahead of the group sync, so a locked window stays silent, without the sync toast.
  if (controlsLocked_) return 0;
  if (isSyncBlockingOperation()) return 1;
  kavo::info("refresh");
  showLoadingTips(true);
  reqUserInfo();
  reqPadInfoAllList(false);
  return 2;
}

// ---- tray and session end ----

void MainForm::showTrayIcon() {
  if (!tray_) tray_ = std::make_unique<win::TrayIcon>();
  const auto icon = AppEnvironment::instance().programDir() / "resources" / "themes" / "default" / "kavo" / "logo.png";
  // Without a tray the icon stays invisible; the record still names the window.
  tray_->Add(icon, L"昆瓦云手机", ToWeakCallback([this](win::TrayIcon::Button button, int, int) {
               // Clicks come back through the window's message path as 513, WM_LBUTTONDOWN, or
               // 516, WM_RBUTTONDOWN; any button but the left counts as the right one.
               SendMessage(kTrayMessage, 0, button == win::TrayIcon::Button::kLeft ? 513 : 516);
             }));
  // Set whatever came of Add, since hideTrayIcon does nothing without it and the window hidden
  // below could not be brought back that way.
  trayOwned_ = true;
  ShowWindow(false, false);
}

void MainForm::hideTrayIcon() {
  if (!trayOwned_) return;
  if (tray_) tray_->Remove();
  trayOwned_ = false;
  ShowWindow(true, true);
  ActiveWindow();
}

bool MainForm::inTray() const { return trayOwned_; }

LRESULT MainForm::showTrayMenu(UINT, WPARAM, LPARAM lParam) {
  if (lParam == 513) {
    hideTrayIcon();
  } else if (lParam == 516) {
    ActiveWindow();
    openTrayMenu();
  }
  return 0;
}

void MainForm::openTrayMenu() {
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  if (!menu->Init(L"kavo/tray_menu.xml", L"xml", ui::GetBackend().GetCursorPos())) return;
  const std::string& phone = GlobalData::instance().user()->mobilePhone;
  if (phone.empty()) {
    setVisible(menu, L"tray_account_box", false);
  } else {
    setText(menu, L"label_tray_account", L"当前登录账号: " + utils::maskPhone(utils::utf8ToWide(phone)));
  }
  for (const auto& [name, command] : {std::pair{L"menu_tray_show", 1127}, std::pair{L"menu_tray_exit", 1126}}) {
    if (auto* row = menu->FindMenuElement(name)) {
      // The initialiser in the capture is needed because a structured binding cannot be captured
      // directly before C++20.
      row->AttachEvent(ui::kEventSelect, ToWeakCallback([this, command = command](ui::EventArgs*) {
        // After the menu has closed.
        nbase::PostTask(0, ToWeakCallback([this, command] { onTrayCommand(command); }));
        return true;
      }));
    }
  }
  menu->Show();
}

void MainForm::onTrayCommand(int command) {
  if (command == 1126) Close(1);
  if (command == 1127) hideTrayIcon();
}
