#pragma once
// Event parameters in the order a sender inserts them. The protobuf map keeps the first value
// of a key, so the order decides which of two equal keys survives.
#include <string>
#include <utility>
#include <vector>

#include "telemetry/KavoAnalysisData.pb.h"

namespace kavo::telemetry {

using ParamList = std::vector<std::pair<std::string, std::string>>;

inline void insertParams(const ParamList& params, google::protobuf::Map<std::string, std::string>& map) {
  for (const auto& [key, value] : params) map.insert({key, value});
}

// The logged-in user's "userId", "userType", "mobilePhone", "registerChannelCode" and, when
// set, "deviceUuid"; nothing while the session holds no user (id 0 or less).
void appendUserParams(ParamList& params);

}  // namespace kavo::telemetry
