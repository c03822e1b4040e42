/*
 * Turns JSON values into HTTP replies and request text into JSON, and checks the user of a
 * request. Replies share one envelope of code, msg and data; the code travels in the body, and the
 * HTTP status is not touched here.
 */
#include "service/reply.h"

#include <memory>

namespace service {

std::string toJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation writes the value on one line.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

void sendJson(httplib::Response& res, const Json::Value& value) {
  res.set_content(toJson(value), "application/json; charset=utf-8");
}

void sendEnvelope(httplib::Response& res, int code, const std::string& msg,
                  const Json::Value& data) {
  Json::Value envelope(Json::objectValue);
  envelope["code"] = code;
  envelope["msg"] = msg;
  envelope["data"] = data;
  sendJson(res, envelope);
}

void sendEnvelope(httplib::Response& res, int code, const std::string& msg, Json::Value&& data) {
  Json::Value envelope(Json::objectValue);
  envelope["code"] = code;
  envelope["msg"] = msg;
  envelope["data"] = std::move(data);
  sendJson(res, envelope);
}

std::optional<Json::Value> parseBody(const httplib::Request& req) { return parseJsonText(req.body); }

// Gives no value on a syntax error. The text "null" does parse, so callers must still check the
// type.
std::optional<Json::Value> parseJsonText(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
  return value;
}

// Without a user the error reply is already written, so the caller should just return.
std::optional<std::int64_t> requireUser(const httplib::Request& req, httplib::Response& res,
                                        ServiceContext& context) {
  auto user = context.state().authorise(req.get_header_value("userId"),
                                        req.get_header_value("token"));
  if (!user) sendEnvelope(res, kCodeTokenExpired, "登录已过期，请重新登录");
  return user;
}

}  // namespace service
