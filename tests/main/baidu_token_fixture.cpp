/*
 * Gives the Baidu tests a main window with running video threads, a log they can search and
 * sessions wired to the window's token queue. SetUp sends the default logger into a global line
 * list, and the log helpers search that list by substring. Tests create records first, then
 * sessions, since a session is built from its record. The device tables, the session map and the
 * view state are global, so SetUp and TearDown empty what one test could leave to the next. Tokens
 * come from the service's own credential store, so the simulated phone link can recognise them.
 */
#include "baidu_token_fixture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "core/global_data.h"
#include "core/json_utils.h"
#include "platform/base/thread_registry.h"
#include "service/baidu_token_switches.h"
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"

namespace main_test {
namespace {

// Worker threads append log lines while the test thread counts them, so writers and readers both
// take this lock.
std::mutex gLinesLock;
std::vector<std::string> gLines;  // under gLinesLock

// The base class already serialises the writers with its own mutex, but the readers of gLines
// don't hold that one, hence the second lock in sink_it_.
class CollectingSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard<std::mutex> hold(gLinesLock);
    // The payload is a view into the logger's buffer, so it is copied by pointer and length. It
    // holds the bare message without time or level, which lets tests compare text alone.
    gLines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

}  // namespace

void clearLogLines() {
  std::lock_guard<std::mutex> hold(gLinesLock);
  gLines.clear();
}

// The task holds its own reference to the state, so it can still run after the gate object is
// gone. Waiting on the condition releases the lock, which is what lets entered() and open() get in
// while the thread is held.
ThreadGate::ThreadGate(int threadId) {
  nbase::PostTask(threadId, [state = state_] {
    std::unique_lock<std::mutex> hold(state->lock);
    state->entered = true;
    state->changed.notify_all();
    state->changed.wait(hold, [&state] { return state->open; });
  });
}

void ThreadGate::open() {
  std::unique_lock<std::mutex> hold(state_->lock);
  // Waits up to five seconds for the worker to reach the gate before releasing it. If that runs
  // out, open is set anyway and the task passes straight through whenever it runs. A second call,
  // such as the destructor after an explicit open(), skips the wait.
  if (!state_->entered && !state_->open) {
    state_->changed.wait_for(hold, std::chrono::seconds(5), [this] { return state_->entered; });
  }
  state_->open = true;
  state_->changed.notify_all();
}

bool ThreadGate::entered() {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->entered;
}

void BaiduTokenTest::SetUp() {
  auto logger = std::make_shared<spdlog::logger>("baidu-token-test", std::make_shared<CollectingSink>());
  // A new logger starts at info level, which would drop the debug lines before they reach the
  // sink.
  logger->set_level(spdlog::level::debug);
  // Installed before the base SetUp, so code that logs while the window's world is built already
  // writes to this sink.
  spdlog::set_default_logger(logger);
  MainWindowTest::SetUp();
  for (int id = 15; id <= 18; ++id) {
    videoThreads_.push_back(std::make_unique<IdThread>(id));
    videoThreads_.back()->Start();
  }
  GlobalData::instance().padControls()->clear();
  GlobalData::instance().systemConfig()->baiduLargeStreamIdleSeconds = 1800;
  service_->context().store<service::BaiduTokenSwitches>().clear();
  // Comes last, so lines logged during setup don't count towards a test's expectations.
  clearLogLines();
}

void BaiduTokenTest::TearDown() {
  // The service can be missing if the base SetUp failed early; TearDown runs even then.
  if (service_) service_->context().store<service::BaiduTokenSwitches>().clear();
  GlobalData::instance().padControls()->clear();
  *GlobalData::instance().viewState() = ViewStateInfo();
  // Ends the video threads before the base class takes down the window and the service, which
  // their tasks may still be using.
  videoThreads_.clear();
  MainWindowTest::TearDown();
}

std::shared_ptr<PadInfo> BaiduTokenTest::record(int id) { return GlobalData::instance().devices()->findPad(id); }

std::shared_ptr<PadInfo> BaiduTokenTest::clientOnlyRecord(int id, const std::string& padCode) {
  auto pad = std::make_shared<PadInfo>();
  pad->equipmentId = id;
  pad->padCode = padCode;
  pad->userId = 10001;
  pad->status = 1;
  pad->cvmStatus = 100;
  pad->supplierType = "1";
  auto tables = GlobalData::instance().devices();
  // Both tables must be filled: one serves lookups by id, the other the lookups by pad code when a
  // token request is built.
  tables->padInfos[id] = pad;
  tables->padCodeToId[padCode] = id;
  return pad;
}

std::shared_ptr<PadControlBD> BaiduTokenTest::baiduSession(int id) {
  auto session = std::make_shared<PadControlBD>(record(id), *http_, service_->apiBaseUrl());
  // As the preview session list installs it: the id reaches the window's queue on the UI thread.
  std::weak_ptr<void> alive = main_->GetWeakFlag();
  // The raw pointer is used only inside the weak callback, which does nothing once the window's
  // flag has expired, so a late frame callback cannot reach a destroyed window.
  MainForm* form = main_;
  session->setFrameCallback([alive, form](int equipmentId) {
    nbase::PostTask(0, nbase::WeakCallback(alive, [form, equipmentId] { form->queueBaiduPreviewToken(equipmentId); }));
  });
  // Replaces an earlier session of the same id in the map; a test that still holds the old pointer
  // keeps that session alive.
  GlobalData::instance().padControls()->insert_or_assign(id, session);
  return session;
}

int BaiduTokenTest::linkPort() { return service_->context().store<service::phones::PhoneLinkServer>().port(); }

void BaiduTokenTest::givePreviewToken(PadInfo& pad) {
  const std::string id = service_->context().store<service::phones::Credentials>().issueBaiduSession(10001, pad.padCode);
  const int port = linkPort();
  pad.updateBaiduConnection([&](BaiduConnection& c) {
    c.sessionId = id;
    c.screenIp = "127.0.0.1";
    c.screenPort = port;
  });
}

// Preview and control data share one sessionId field, so calling this after givePreviewToken keeps
// the screen address but replaces the id that went with it.
void BaiduTokenTest::giveControlToken(PadInfo& pad) {
  const std::string id = service_->context().store<service::phones::Credentials>().issueBaiduSession(10001, pad.padCode);
  const int port = linkPort();
  pad.updateBaiduConnection([&](BaiduConnection& c) {
    c.sessionId = id;
    c.controlIp = "127.0.0.1";
    c.controlPort = port;
  });
}

std::vector<Json::Value> BaiduTokenTest::tokenBodies(bool preview) {
  std::vector<Json::Value> bodies;
  for (const auto& r : requests(api("/pcPadManage/getSingleToken"))) {
    Json::Value body;
    // A body without isPreview reads as false and so counts as a control request; a body that does
    // not parse is left out of both lists.
    if (parseJsonString(r.body, body) && body["isPreview"].asBool() == preview) bodies.push_back(body);
  }
  return bodies;
}

std::vector<std::string> BaiduTokenTest::phoneInputs(const std::string& padCode) {
  auto phone = service_->context().store<service::phones::PhoneLinkServer>().phone(padCode);
  // A pad code without a phone gives an empty list, so a test can compare counts before the first
  // connection.
  return phone ? phone->inputs() : std::vector<std::string>();
}

std::vector<phonelink::Hello> BaiduTokenTest::phoneHellos(const std::string& padCode) {
  auto phone = service_->context().store<service::phones::PhoneLinkServer>().phone(padCode);
  return phone ? phone->hellos() : std::vector<phonelink::Hello>();
}

int BaiduTokenTest::logCount(const std::string& part) {
  std::lock_guard<std::mutex> hold(gLinesLock);
  int n = 0;
  // Counts lines, not occurrences, and matches substrings: "startedCount=1" would also match
  // "startedCount=10", so a part ending in a number needs the text that follows it when this
  // matters.
  for (const auto& line : gLines) n += line.find(part) != std::string::npos;
  return n;
}

std::string BaiduTokenTest::dumpLog(const std::string& part) {
  std::lock_guard<std::mutex> hold(gLinesLock);
  std::string out;
  for (const auto& line : gLines) {
    if (line.find(part) != std::string::npos) out += line + "\n";
  }
  return out;
}

bool BaiduTokenTest::stays(const std::function<bool()>& never, std::chrono::milliseconds time) {
  // Fails as soon as the condition becomes true; a pass takes the whole time, so the duration is a
  // direct cost of each successful test.
  return !runUntil(never, time);
}

}  // namespace main_test
