/*
 * Drives the web pages embedded in the main window's tabs and the separate web windows. Side
 * items, buttons and bus events pick a path; the opening methods select the side item and tab,
 * then load the address into one of three browsers, whose Kind also serves as its tab page number.
 * Pages call back through functions registered by name when their browser is created. Leaving the
 * common or activation tab arms a timer that releases its browser, and returning cancels it. bind
 * must run first, since it finds the tab box and browsers that the other methods use.
 */
#include "main/main_web_pages.h"

#include <chrono>

#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/json_utils.h"
#include "core/log.h"
#include "core/pad_info.h"
#include "core/process_helpers.h"
#include "core/time_utils.h"
#include "login/modify_safe_form.h"
#include "login/notice_box.h"
#include "main/main_form.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_control_base.h"
#include "platform/browser/client_app.h"
#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/label.h"
#include "platform/kit/windows_manager.h"
#include "shell/web_view_form.h"
#include "telemetry/page_events.h"

namespace {

constexpr const char* kSuccessText = "{ \"message\": \"Success.\" }";
// The two tables run in parallel, and the same index picks the case in onSideNav, so a reorder
// must touch all three. The empty last event means that btn_guide reports nothing.
constexpr const wchar_t* kSideNavItems[] = {L"btn_cloud", L"btn_add", L"btn_business", L"btn_space", L"btn_guide"};
constexpr const char* kSideNavEvents[] = {"PC_CLICK_SIDE_NAV_CLOUD_MACHINE", "PC_CLICK_SIDE_NAV_PURCHASE",
                                          "PC_CLICK_SIDE_NAV_ENTERPRISE_PURCHASE", "PC_CLICK_SIDE_NAV_CLOUD_SPACE", ""};
constexpr const char* kGoodsPage = "/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=1&parameter=";
constexpr const char* kActivationPage =
    "/quenvar-web-pc/navigationPage?parameterUrl=activation-code/index?tab=1&parameter=";
constexpr const char* kCloudSpacePage = "/quenvar-web-pc/navigationPage?parameterUrl=cloudSpace/index&parameter=";
constexpr unsigned long kAuthorizationStyle = 0x00CA0000;

using nim_comp::ReportResultFunction;

// Replaces each %d with the next value, left to right, and copies everything else:
// cloudSpaceTab=%d with {2} gives cloudSpaceTab=2. A %d beyond the last value stays as text, and
// surplus values are ignored.
std::string formatPath(const char* format, std::initializer_list<int> values) {
  std::string out;
  auto value = values.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd' && value != values.end()) {
      out += std::to_string(*value++);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

MainWebPages::MainWebPages(MainForm* form, std::string webHost) : form_(form), webHost_(std::move(webHost)) {}

MainWebPages::~MainWebPages() {
  // The bus handlers hold a bare this; only the tasks they post are weak. They must leave the bus
  // here, before the object is gone.
  for (auto& unsubscribe : subscriptions_) unsubscribe();
}

const char* MainWebPages::label(Kind kind) {
  switch (kind) {
    case kCommon:
      return "common";
    case kCloud:
      return "cloud";
    case kActivation:
      return "activation";
  }
  return "";
}

nim_comp::CefControlBase* MainWebPages::browser(Kind kind) const { return browsers_[kind]; }

CefPageLoadTimingState& MainWebPages::timing(Kind kind) { return timing_[kind]; }

void MainWebPages::bind() {
  tabbox_ = dynamic_cast<ui::TabBox*>(form_->FindControl(L"tabbox_main"));
  if (tabbox_) {
    // Read before the handler is attached, so that the first switch already knows which page is
    // being left.
    shownTab_ = tabbox_->GetCurSel();
    tabbox_->AttachEvent(ui::kEventSelect, ToWeakCallback([this](ui::EventArgs* args) {
      onTabSelected(static_cast<int>(args->wParam));
      return true;
    }));
  }
  const std::pair<Kind, const wchar_t*> names[] = {
      {kCommon, L"cef_control"}, {kCloud, L"cef_control_cloud"}, {kActivation, L"cef_control_activation"}};
  for (const auto& [kind, name] : names) {
    browsers_[kind] = dynamic_cast<nim_comp::CefControlBase*>(form_->FindControl(name));
    attachBrowser(kind);
  }

  for (int index = 0; index < 5; ++index) {
    auto* item = dynamic_cast<ui::CheckBox*>(form_->FindControl(kSideNavItems[index]));
    if (!item) continue;
    item->AttachSelect(ToWeakCallback([this, index](ui::EventArgs*) {
      onSideNav(index);
      return true;
    }));
    // A click on the selected item keeps it selected and loads nothing.
    item->AttachUnSelect(ToWeakCallback([this, index](ui::EventArgs*) {
      form_->selectSideNavItem(index);
      return true;
    }));
  }

  auto click = [this](const wchar_t* name, std::function<void()> action) {
    if (ui::Control* control = form_->FindControl(name)) {
      control->AttachEvent(ui::kEventClick, ToWeakCallback([action](ui::EventArgs*) {
        action();
        return true;
      }));
    }
  };
  // Wraps an action with checks that several buttons share: while sync blocks operation the click
  // does nothing and is not reported, and an empty event opens the page without a report. event is
  // kept as a pointer, so callers must pass literals.
  auto guarded = [this](const char* event, std::function<void()> open) {
    return [this, event, open] {
      if (form_->isSyncBlockingOperation()) return;
      if (*event) form_->reportClick(event);
      open();
    };
  };
  for (const wchar_t* buy : {L"btn_buy1", L"btn_buy2"}) {
    click(buy, guarded("PC_CLICK_CLOUD_MACHINE_CREATE", [this] { openCommonPage(kGoodsPage, 1, false); }));
  }
  click(L"btn_recharge", guarded("PC_CLICK_TOP_NAV_COIN_RECHARGE", [this] {
          openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=4&parameter=", 1, false);
        }));
  click(L"btn_coupon_num", guarded("PC_CLICK_SIDE_NAV_COUPON", [this] {
          openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=coupon/index&parameter=", 1, false);
        }));
  click(L"btn_bean_num", guarded("", [this] {
          openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=cloudBeans/buyCloudBeans&parameter=", 1, false);
        }));
  click(L"btn_expire_popup_renew", [this] {
    // onExpirePopupClosed runs only after this check, so a blocked click leaves the popup's state
    // as it was.
    if (form_->isSyncBlockingOperation()) return;
    form_->onExpirePopupClosed();
    openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=2", 1, false);
  });
  click(L"btn_goto_activation", [this] {
    form_->reportClick("PC_CLICK_SETTINGS_ACTIVATION_CODE_REDEEM");
    openActivationPage(true);
  });
  click(L"btn_message", guarded("PC_CLICK_TOP_NAV_MESSAGE_CENTER", [this] {
          openWebWindow("/quenvar-web-pc/navigationPage?parameterUrl=message/", L"消息中心", 800, 600);
        }));

  // Bus events: their handlers run on the posting thread and post their page work here.
  auto onUi = [this](std::function<void()> step) { nbase::PostTask(0, ToWeakCallback(std::move(step))); };
  auto& plain = EventBus<>::instance();
  const int create = plain.subscribe("EVENT_CREATE_MACHINE", [onUi, this] {
    onUi([this] {
      // Checked inside the posted step, so it is the sync state at the moment the page would open
      // that counts, not the state when the event was sent.
      if (form_->isSyncBlockingOperation()) return;
      openCommonPage(kGoodsPage, 1, false);
      kavo::debug("EVENT_CREATE_MACHINE {}", url(kGoodsPage));
    });
  });
  subscriptions_.push_back([create] { EventBus<>::instance().unsubscribe("EVENT_CREATE_MACHINE", create); });
  auto& text = EventBus<std::string>::instance();
  const int big = text.subscribe("EVENT_BIG_CUSTOMER", [onUi, this](const std::string& code) {
    onUi([this, code] {
      if (form_->isSyncBlockingOperation()) return;
      const std::string path = "/quenvar-web-pc/navigationPage?parameterUrl=big-customer/index&tab=1&parameter=";
      openCommonPage(path, 2, false);
      reportWindowEnter();
      kavo::debug("EVENT_BIG_CUSTOMER {}", url(path));
      // code is not part of the address; it goes only to the browse log, after the page is opened,
      // and a blocked event logs nothing.
      form_->reqSaveActivityBrowseLog(code);
    });
  });
  subscriptions_.push_back([big] { EventBus<std::string>::instance().unsubscribe("EVENT_BIG_CUSTOMER", big); });
  const int config = text.subscribe("EVENT_UPDATE_CONFIG", [onUi, this](const std::string& ids) {
    onUi([this, ids] { onUpdateConfig(ids); });
  });
  subscriptions_.push_back([config] { EventBus<std::string>::instance().unsubscribe("EVENT_UPDATE_CONFIG", config); });
  auto& triple = EventBus<int, int, int>::instance();
  const int renew = triple.subscribe("EVENT_RENEW_MACHINE", [onUi, this](int equipmentId, int configId, int goodsId) {
    onUi([this, equipmentId, configId, goodsId] {
      if (form_->isSyncBlockingOperation()) return;
      // The values fill the address in order, so (12, 3, 40) gives
      // equipmentId=12&configId=3&goodsId=40; the braces must keep the order of the format.
      openCommonPage(formatPath("/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=2&equipmentId=%d"
                                "&configId=%d&goodsId=%d&parameter=",
                                {equipmentId, configId, goodsId}),
                     1, false);
    });
  });
  subscriptions_.push_back([renew] { EventBus<int, int, int>::instance().unsubscribe("EVENT_RENEW_MACHINE", renew); });
  auto& number = EventBus<int>::instance();
  const int expand = number.subscribe("EVENT_EXPAND_SPACE", [onUi, this](int tab) {
    onUi([this, tab] {
      openCommonPage(
          formatPath("/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=3&cloudSpaceTab=%d&parameter=", {tab}),
          1, false);
    });
  });
  subscriptions_.push_back([expand] { EventBus<int>::instance().unsubscribe("EVENT_EXPAND_SPACE", expand); });
  const int task = number.subscribe("EVENT_TASK_DETAILS", [onUi, this](int tab) {
    onUi([this, tab] {
      openCommonPage(formatPath("/quenvar-web-pc/navigationPage?parameterUrl=batchTask&parameter=&tab=%d", {tab}), 6,
                     false);
    });
  });
  subscriptions_.push_back([task] { EventBus<int>::instance().unsubscribe("EVENT_TASK_DETAILS", task); });
}

void MainWebPages::attachBrowser(Kind kind) {
  nim_comp::CefControlBase* control = browsers_[kind];
  if (!control) return;
  const std::string name = label(kind);
  // Functions are registered when the control reports a new browser, not in bind, so a browser
  // made after an idle release gets them as well.
  control->setAfterCreatedHandler(ToWeakCallback([this, kind, name](const std::shared_ptr<nim_comp::CefBrowser>& b) {
    kavo::debug("CEF main browser created control={} browserId={}", name, b ? b->GetIdentifier() : -1);
    registerFunctions(kind);
  }));
  control->setBeforeCloseHandler(ToWeakCallback([name](const std::shared_ptr<nim_comp::CefBrowser>& b) {
    kavo::debug("CEF main browser closing control={} browserId={}", name, b ? b->GetIdentifier() : -1);
  }));
  control->setLoadEndHandler(ToWeakCallback([this, kind, control](int status) {
    // A newly loaded document has none of the earlier page's script state, so the bridge goes in
    // after each load; the script itself returns early if the document already has it.
    installPostMessageBridge(control);
    // Only a status from 200 to 399 marks the page as loaded: 304 does, 404 does not. While the
    // flag is set, openCloudSpace refreshes in place instead of loading.
    if (kind == kCloud && status >= 200 && status < 400) cloudPageLoaded_ = true;
  }));
  if (kind == kCloud) {
    control->setLoadErrorHandler(
        ToWeakCallback([this](int, const std::string&, const std::string&) { cloudPageLoaded_ = false; }));
  }
  control->setLoadingStateHandler(
      ToWeakCallback([this, kind](bool loading, bool, bool) { logPageLoadIdle(kind, loading); }));
}

// ---- opening pages ----

void MainWebPages::selectNavAndTab(int nav, int tab) {
  form_->selectSideNavItem(nav);
  if (tabbox_) tabbox_->SelectItem(tab);
}

void MainWebPages::onSideNav(int index) {
  if (form_->isSyncBlockingOperation()) {
    // The kit has drawn the clicked item selected already; the one selected before stays.
    if (auto* item = dynamic_cast<ui::CheckBox*>(form_->FindControl(kSideNavItems[index]))) item->Selected(false, false);
    return;
  }
  if (*kSideNavEvents[index]) form_->reportClick(kSideNavEvents[index]);
  switch (index) {
    case 0:
      // Set by a page through setRefreshStatus and used up here, so the device list is fetched
      // again once, on the next visit, and not on each click.
      if (refreshStatus_) {
        refreshStatus_ = false;
        form_->showLoadingTips(true);
        form_->reqPadInfoAllList(false);
      }
      selectNavAndTab(0, 0);
      break;
    case 1:
      openCommonPage(kGoodsPage, 1, true);
      kavo::debug("m_itemArr[1]->AttachSelect {}", url(kGoodsPage));
      break;
    case 2:
      openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=big-customer/index&tab=1&parameter=", 2, false);
      break;
    case 3:
      openCloudSpace();
      break;
    case 4:
      openCommonPage("/quenvar-web-pc/strategy/index", 4, false);
      break;
  }
}

// markRequest only decides whether the load is timed. A missing browser still lets the side item
// and tab switch, with nothing loaded.
void MainWebPages::openCommonPage(const std::string& path, int nav, bool markRequest) {
  selectNavAndTab(nav, kCommon);
  if (markRequest) logPageLoadRequest(kCommon);
  if (auto* control = browsers_[kCommon]) control->LoadUrl(ui::Utf8ToWide(url(path)));
}

void MainWebPages::openActivationPage(bool markRequest) {
  selectNavAndTab(1, kActivation);
  if (markRequest) logPageLoadRequest(kActivation);
  if (auto* control = browsers_[kActivation]) control->LoadUrl(ui::Utf8ToWide(url(kActivationPage)));
}

void MainWebPages::openCloudSpace() {
  selectNavAndTab(3, kCloud);
  nim_comp::CefControlBase* control = browsers_[kCloud];
  if (!control) return;
  // A page already loaded is told to refresh itself and keeps its state, where LoadUrl would start
  // it over. No timing is recorded on this path.
  if (cloudPageLoaded_) {
    control->CallJsFunction("onCloudSpaceRefresh()", "", nullptr, "");
    return;
  }
  logPageLoadRequest(kCloud);
  control->LoadUrl(ui::Utf8ToWide(url(kCloudSpacePage)));
}

void MainWebPages::openWebWindow(const std::string& path, const std::wstring& title, int width, int height,
                                 unsigned long style) {
  WebViewForm::ShowOver(form_->GetHWND(), url(path), title, width, height, WebViewForm::kApplicationSkin, style);
}

std::string MainWebPages::tickedEquipmentIds() {
  std::string ids;
  GlobalData::instance().forEachTickedShownPad(
      [&ids](int, const std::shared_ptr<PadInfo>& pad) { ids += std::to_string(pad->equipmentId) + ","; });
  // Each id adds a trailing comma, so 7 and 12 build "7,12," and the last comma is cut. With
  // nothing ticked the string stays empty, and the check is needed because pop_back on an empty
  // string is undefined.
  if (!ids.empty()) ids.pop_back();
  return ids;
}

void MainWebPages::onDeviceTransfer() {
  form_->reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_DEVICE_TRANSFER");
  auto* windows = nim_comp::WindowsManager::GetInstance();
  // One open phone window of either class is enough to refuse the transfer. The click has been
  // reported by then.
  if (!windows->GetWindowsByClassName(L"PadFormBD").empty() || !windows->GetWindowsByClassName(L"PadFormVE").empty()) {
    login_ui::showNoticeBox(form_, L"云机播放窗口已打开，请关闭后再进行操作", L"系统提示");
    return;
  }
  openWebWindow("/quenvar-web-pc/navigationPage?parameterUrl=device/transfer&parameter=&equipmentId=" +
                    tickedEquipmentIds(),
                L"授权/转移", 984, 661);
}

void MainWebPages::onDeviceAuthorization() {
  form_->reportClick("PC_CLICK_CLOUD_MACHINE_DEVICE_MANAGEMENT_DEVICE_AUTHORIZATION");
  openWebWindow("/quenvar-web-pc/navigationPage?parameterUrl=device/authorized&parameter=&equipmentId=" +
                    tickedEquipmentIds(),
                L"授权/转移", 984, 661, kAuthorizationStyle);
}

void MainWebPages::onUpdateConfig(const std::string& ids) {
  // The ids reach the page's getEquipmentIds before its load, through a task of their own.
  nbase::PostTask(0, ToWeakCallback([this, ids] { setEquipmentIds(ids); }));
  openCommonPage("/quenvar-web-pc/navigationPage?parameterUrl=device/upOrDownConfig", 1, false);
}

// ---- page functions ----

void MainWebPages::setEquipmentIds(const std::string& ids) {
  nim_comp::CefControlBase* control = browsers_[kCommon];
  if (!control) return;
  // The function from an earlier event is removed first, so the page gets the ids of the latest
  // one. They are copied into the handler and returned as one string, such as "7,12".
  control->UnregisterCppFunction("getEquipmentIds");
  control->RegisterCppFunction("getEquipmentIds", ToWeakCallback([ids](const std::string&, ReportResultFunction reply) {
    Json::Value answer(Json::objectValue);
    answer["equipmentId"] = ids;
    reply(true, jsonToString(answer));
  }));
}

void MainWebPages::registerFunctions(Kind kind) {
  nim_comp::CefControlBase* control = browsers_[kind];
  if (!control) return;
  using Function = std::function<void(const std::string&, ReportResultFunction)>;
  // Unregistering first makes registration repeatable, which matters because registerFunctions
  // runs again for each browser created.
  auto add = [this, control](const char* name, Function function) {
    control->UnregisterCppFunction(name);
    control->RegisterCppFunction(name, ToWeakCallback(std::move(function)));
  };
  auto plain = [](std::function<void()> effect) {
    return [effect](const std::string&, ReportResultFunction reply) {
      effect();
      reply(true, kSuccessText);
    };
  };
  const Function openUrl = [](const std::string& params, ReportResultFunction reply) {
    Json::Value value;
    if (parseJsonString(params, value)) utils::openWithShell(ui::Utf8ToWide(jsonString(value, "url")));
    reply(true, kSuccessText);
  };
  const Function setRefresh = plain([this] { refreshStatus_ = true; });
  // The label tells the form which browser is asking. Its ok value is passed on, so unlike the
  // plain functions this one can report failure to the page.
  const Function getToken = [this, kind](const std::string&, ReportResultFunction reply) {
    const auto [ok, text] = form_->getToken(label(kind));
    reply(ok, text);
  };
  const Function jumpToMain = plain([this] {
    selectNavAndTab(0, 0);
    form_->reqPadInfoAllList(false);
  });
  const Function jumpToCloud = plain([this] { openCloudSpace(); });
  const Function jumpToActivation = [this](const std::string& params, ReportResultFunction reply) {
    Json::Value value;
    // The parameters need only parse; their content is not used. The page change is posted, so
    // that the reply goes out before the calling page may be replaced.
    if (parseJsonString(params, value)) nbase::PostTask(0, ToWeakCallback([this] { openActivationPage(false); }));
    reply(true, kSuccessText);
  };
  const Function jumpToSetting = [this](const std::string& params, ReportResultFunction reply) {
    Json::Value value;
    if (parseJsonString(params, value)) {
      // Only an integer 1 opens ModifySafeForm. A missing type, the text "1" or another number
      // leads to the settings; parameters that do not parse open nothing, though the reply is
      // still success.
      const int type = value.isObject() && value["type"].isInt() ? value["type"].asInt() : 0;
      nbase::PostTask(0, ToWeakCallback([this, type] {
        if (type != 1) {
          form_->openSettings();
          return;
        }
        auto* form = new ModifySafeForm();
        // A form whose Create fails is still owned here and must be deleted by hand; after success
        // it is shown and not deleted here.
        if (!form->Create(form_->GetHWND(), ModifySafeForm::kClassName, 0x00CE0000, 0)) {
          delete form;
          return;
        }
        form->CenterWindow();
        form->ShowModalFake(form_->GetHWND());
      }));
    }
    reply(true, kSuccessText);
  };
  const Function jumpToGoods = [this](const std::string& params, ReportResultFunction reply) {
    // The switch comes before parsing, so unreadable parameters still bring up the common tab,
    // with whatever page it held. The load goes to the common browser, not the cloud one that
    // called, so the caller's page is not replaced before the reply.
    selectNavAndTab(1, kCommon);
    Json::Value value;
    if (parseJsonString(params, value)) {
      const int tab = value.isObject() && value["cloudSpaceTab"].isInt() ? value["cloudSpaceTab"].asInt() : 0;
      if (auto* common = browsers_[kCommon]) {
        common->LoadUrl(ui::Utf8ToWide(url(formatPath(
            "/quenvar-web-pc/navigationPage?parameterUrl=goods/index&tab=3&cloudSpaceTab=%d&parameter=", {tab}))));
      }
    }
    reply(true, kSuccessText);
  };
  const Function refreshUser = plain([this] { form_->reqUserInfo(); });

  add("openUrl", openUrl);
  // What a page may call depends on its browser: only the cloud browser gets jumpToGoodsItem, and
  // only the common one gets jumpToCloudSpaceItem.
  switch (kind) {
    case kCommon:
    case kActivation:
      add("setRefreshStatus", setRefresh);
      add("getToken", getToken);
      add("jumpToMainItem", jumpToMain);
      if (kind == kCommon) add("jumpToCloudSpaceItem", jumpToCloud);
      add("jumpToActivationItem", jumpToActivation);
      add("jumpToSettingItem", jumpToSetting);
      add("refreshUserInfo", refreshUser);
      break;
    case kCloud:
      add("getToken", getToken);
      add("jumpToMainItem", jumpToMain);
      add("jumpToGoodsItem", jumpToGoods);
      break;
  }
}

std::string MainWebPages::postMessageBridgeScript(const std::string& allowedOrigin) {
  // Encoding as a JSON string adds the quotes and escapes, so the origin can be placed in the
  // script as a literal. The writer may end its text with a newline, which is cut off.
  std::string origin = jsonToString(Json::Value(allowedOrigin));
  if (!origin.empty() && origin.back() == '\n') origin.pop_back();
  // The script forwards one method, jumpToMainItem, and only from the allowed origin. A message
  // may be an object or JSON text. Repeats are dropped by a key that includes the type, so 5 and
  // "5" become number:5 and string:5; a message without requestId is forwarded each time. The key
  // is recorded only once the native call object is found, so a message that came too early can be
  // sent again.
  return "(function () {\n"
         "  if (window.__qvKavoPostMessageBridgeInstalled) return;\n"
         "  window.__qvKavoPostMessageBridgeInstalled = true;\n"
         "  var handled = {};\n"
         "  var allowed = " + origin + ";\n"
         "  window.addEventListener('message', function (event) {\n"
         "    if (event.origin !== allowed) return;\n"
         "    var data = event.data;\n"
         "    if (typeof data === 'string') {\n"
         "      try { data = JSON.parse(data); } catch (e) { return; }\n"
         "    }\n"
         "    if (!data || typeof data !== 'object' || data.__kavo !== 1 || data.type !== 'call' ||\n"
         "        data.method !== 'jumpToMainItem') return;\n"
         "    var key = (data.requestId === undefined || data.requestId === null) ? ''\n"
         "        : (typeof data.requestId) + ':' + String(data.requestId);\n"
         "    if (key && handled[key]) return;\n"
         "    if (typeof NimCefWebInstance !== 'object' || !NimCefWebInstance ||\n"
         "        typeof NimCefWebInstance.call !== 'function') return;\n"
         "    if (key) handled[key] = true;\n"
         "    var payload = (data.payload && typeof data.payload === 'object') ? data.payload : {};\n"
         "    NimCefWebInstance.call('jumpToMainItem', payload, function () {});\n"
         "  });\n"
         "})();";
}

void MainWebPages::installPostMessageBridge(nim_comp::CefControlBase* browser) {
  if (!browser) return;
  browser->CallJsFunction(postMessageBridgeScript(nim_comp::ClientApp::OriginOf(webHost_)), "", nullptr, "");
}

// ---- page-load timing ----

void MainWebPages::logPageLoadRequest(Kind kind) {
  CefPageLoadTimingState& state = timing(kind);
  state.requestMs = utils::getTimeInMilliseconds();
  state.loadingSeen = false;
  kavo::debug("CEF page load timing control={} event=request", label(kind));
}

void MainWebPages::logPageLoadIdle(Kind kind, bool loading) {
  CefPageLoadTimingState& state = timing(kind);
  if (state.requestMs <= 0) return;
  if (loading) {
    state.loadingSeen = true;
    return;
  }
  // An idle report before loading was seen may belong to the earlier page and is skipped. A
  // request at 1000, loading at 1040 and idle at 1900 log 900 ms, and the measurement is then
  // disarmed.
  if (!state.loadingSeen) return;
  kavo::debug("CEF page load timing control={} event=idle elapsedMs={}", label(kind),
              utils::getTimeInMilliseconds() - state.requestMs);
  state.requestMs = 0;
  state.loadingSeen = false;
}

// ---- idle release ----

void MainWebPages::onTabSelected(int page) {
  const int left = shownTab_;
  shownTab_ = page;
  if (page == kCommon || page == kActivation) cancelBrowserIdleRelease(static_cast<Kind>(page));
  // Selecting the page already shown arms nothing. The cloud page is not in this list, so it stays
  // loaded and openCloudSpace can refresh it in place.
  if (left != page && (left == kCommon || left == kActivation)) scheduleBrowserIdleRelease(static_cast<Kind>(left));
}

void MainWebPages::scheduleBrowserIdleRelease(Kind kind, std::chrono::microseconds delay) {
  if (kind != kCommon && kind != kActivation) return;
  // One flag per browser: cancelling it first leaves at most one release waiting, also when this
  // is called again as a retry.
  releaseFlags_[kind].Cancel();
  kavo::debug("CEF idle release scheduled control={} delaySeconds={}", label(kind),
              std::chrono::duration_cast<std::chrono::seconds>(delay).count());
  nbase::PostDelayedTask(0, releaseFlags_[kind].ToWeakCallback([this, kind] { releaseIdleBrowser(kind); }), delay);
}

void MainWebPages::cancelBrowserIdleRelease(Kind kind) {
  if (kind == kCommon || kind == kActivation) releaseFlags_[kind].Cancel();
}

void MainWebPages::releaseIdleBrowser(Kind kind) {
  // Checked again when the timer fires, so that the page on show is not released.
  if (!tabbox_ || tabbox_->GetCurSel() == kind) return;
  if (kind != kCommon && kind != kActivation) return;
  nim_comp::CefControlBase* control = browsers_[kind];
  if (!control) return;
  const bool loading = control->IsLoading();
  const bool downloading = control->HasActiveDownloads();
  if (loading || downloading) {
    kavo::debug("CEF idle release deferred control={} loading={} activeDownload={}", label(kind),
                loading ? "true" : "false", downloading ? "true" : "false");
    // A page that is loading or downloading is given another wait, again and again until it is
    // quiet or its tab is selected, which cancels the timer.
    scheduleBrowserIdleRelease(kind, kIdleRetryDelay);
    return;
  }
  // A false return is not retried; the next release is scheduled when the tab is left again.
  if (control->ReleaseBrowserWhenIdle()) {
    kavo::debug("CEF idle release requested control={}", label(kind));
  } else {
    kavo::debug("CEF idle release skipped control={} reason=no-browser-or-devtools", label(kind));
  }
}
