#include "core/global_data.h"
#include "telemetry/ordered_params.h"

namespace kavo::telemetry {

void appendUserParams(ParamList& params) {
  // Events are reported from any thread: the user is copied out under its lock.
  GlobalData::instance().readUser([&params](const UserInfo& user) {
    if (user.userId <= 0) return;
    params.emplace_back("userId", std::to_string(user.userId));
    params.emplace_back("userType", std::to_string(user.userType));
    params.emplace_back("mobilePhone", user.mobilePhone);
    params.emplace_back("registerChannelCode", user.registerChannelCode);
    if (!user.uuid.empty()) params.emplace_back("deviceUuid", user.uuid);
  });
}

}  // namespace kavo::telemetry
