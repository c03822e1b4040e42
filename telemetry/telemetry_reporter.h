#pragma once
// Page, click, stream and crash events for the analytics stores, fire and forget: nothing is
// queued, stored, retried or shown, and no caller learns the outcome.
#include <map>
#include <string>

#include "telemetry/KavoAnalysisData.pb.h"
#include "telemetry/ordered_params.h"

class LaunchStateTracker;
class TelemetryPost;

class TelemetryReporter {
 public:
  using Params = std::map<std::string, std::string>;

  static TelemetryReporter& instance();
  TelemetryReporter(TelemetryPost& post, LaunchStateTracker& tracker);

  // Every event id but "ON_PC_CRASH" becomes the current function point.
  void reportEvent(const std::string& eventId, const Params& params, const std::string& store);
  // To "kavo-page-log"; adds "padCode" when given and the caller's map has none.
  void reportPageEvent(const std::string& eventId, const std::string& padCode, const Params& params);
  // "ON_PC_CRASH" to "kavo-client-crash-log"; never dropped, and it outlasts the start of
  // shutdown (a run closed at once still reports the crash before it).
  void reportCrash(const Params& params);

  // "clientType", then the user's parameters, in the order they are inserted.
  static kavo::telemetry::ParamList standardParams();
  // The message reportEvent posts, without the function-point side effect.
  static com::pyxo::event::entity::Analysis buildEvent(const std::string& eventId, const Params& params,
                                                       const std::string& store);

 private:
  TelemetryPost& post_;
  LaunchStateTracker& tracker_;
};

// A click: the event id alone, to "kavo-page-log".
void reportClickEvent(const std::string& eventId);

namespace kavo::telemetry {
// Sets eventId, timestamp, version, channel, the raw machine id as device key and a new uid.
void stampLog(com::pyxo::event::entity::Log& log, const std::string& eventId);
}  // namespace kavo::telemetry
