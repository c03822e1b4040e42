/*
 * Sends the program's start, close and window events to the page log. Each public function picks
 * an event id and hands it to sendPageEvent, which builds one Log, wraps it in an Analysis message
 * and posts the serialised bytes. The forms without a parameter use the shared TelemetryPost, the
 * others whichever one they are given.
 */
#include "telemetry/page_events.h"

#include "core/global_data.h"
#include "core/log.h"
#include "telemetry/KavoAnalysisData.pb.h"
#include "telemetry/telemetry_post.h"
#include "telemetry/telemetry_reporter.h"

using com::pyxo::event::entity::Analysis;
using com::pyxo::event::entity::Log;

namespace {

void sendPageEvent(TelemetryPost& post, const std::string& eventId, TelemetryPost::OnFailure onFailure = {},
                   TelemetryPost::Delivery delivery = TelemetryPost::Delivery::kDroppable) {
  Log log;
  const std::int64_t userId = GlobalData::instance().readUser([](const UserInfo& user) { return user.userId; });
  // Without a logged-in user the event still goes out, but lacks both userId and clientType.
  if (userId > 0) {
    log.mutable_params()->insert({"userId", std::to_string(userId)});
    log.mutable_params()->insert({"clientType", "pc"});
  }
  kavo::telemetry::stampLog(log, eventId);
  Analysis analysis;
  *analysis.add_params() = std::move(log);
  analysis.set_appid("kavo-page-log");
  analysis.set_dataversion(3);
  analysis.set_type(1);
  std::string body;
  // If serialising fails, the event is dropped and onFailure is not called.
  if (!analysis.SerializeToString(&body)) return;
  post.post(std::move(body), "kavo-page-log", {}, std::move(onFailure), delivery);
}

}  // namespace

void reportPcStart(TelemetryPost& post) {
  // The only event here with a failure handler, which just logs the message.
  sendPageEvent(post, "ON_PC_START", [](int, const std::string& message) { kavo::info("上报程序开始：{}", message); });
}
void reportPcClose(TelemetryPost& post) {
  // Sent with kAtClose, where the other events keep the default kDroppable.
  sendPageEvent(post, "ON_PC_CLOSE", {}, TelemetryPost::Delivery::kAtClose);
}
void reportWindowOpen(TelemetryPost& post) { sendPageEvent(post, "ON_PC_WINDOW_OPEN"); }
void reportWindowClose(TelemetryPost& post) { sendPageEvent(post, "ON_PC_WINDOW_CLOSE"); }
void reportWindowEnter(TelemetryPost& post) { sendPageEvent(post, "ON_PC_WINDOW_ENTER"); }

void reportPcStart() { reportPcStart(TelemetryPost::instance()); }
void reportPcClose() { reportPcClose(TelemetryPost::instance()); }
void reportWindowOpen() { reportWindowOpen(TelemetryPost::instance()); }
void reportWindowClose() { reportWindowClose(TelemetryPost::instance()); }
void reportWindowEnter() { reportWindowEnter(TelemetryPost::instance()); }
