#pragma once
// The API's reply envelope {code, msg, data} and the checks most handlers start with.
#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>
#include <json/json.h>

#include "service/service_context.h"

namespace service {

inline constexpr int kCodeOk = 200;
inline constexpr int kCodeTokenExpired = 2017;
inline constexpr int kCodeBadRequest = 400;

// Compact JSON with non-ASCII characters kept as UTF-8.
std::string toJson(const Json::Value& value);
void sendJson(httplib::Response& res, const Json::Value& value);
void sendEnvelope(httplib::Response& res, int code, const std::string& msg,
                  const Json::Value& data = Json::Value());
// The same with the data moved into the envelope rather than copied (a large list).
void sendEnvelope(httplib::Response& res, int code, const std::string& msg, Json::Value&& data);
inline void sendOk(httplib::Response& res, const Json::Value& data = Json::Value()) {
  sendEnvelope(res, kCodeOk, "success", data);
}
inline void sendOk(httplib::Response& res, Json::Value&& data) {
  sendEnvelope(res, kCodeOk, "success", std::move(data));
}

// The request's JSON body; nullopt for a body that is not JSON.
std::optional<Json::Value> parseBody(const httplib::Request& req);
// A JSON text carried inside a body (a member that is itself JSON); nullopt when it is not JSON.
std::optional<Json::Value> parseJsonText(const std::string& text);

// The signed-in user of an authorised request (headers "userId" and "token"); otherwise
// answers with the token-expired envelope and returns nullopt.
std::optional<std::int64_t> requireUser(const httplib::Request& req, httplib::Response& res,
                                        ServiceContext& context);

}  // namespace service
