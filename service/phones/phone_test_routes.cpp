// Routes with which tests and benchmarks drive the simulated phones:
// POST /_test/phone/<padCode>/idle {"previews"} the control streams (and the previews) time out now
// POST /_test/phone/<padCode>/end {"code"}      the control streams end with that vendor error code
// POST /_test/phone/<padCode>/cut {"bytes"}    streams close after that many more bytes
// POST /_test/phone/<padCode>/slow {"delayMs", "kbps"}   its streams, later ones too; 0, 0 ends it
// POST /_test/phone/<padCode>/off {"off"}      power off (streams end) or on
// POST /_test/phone/<padCode>/unreachable {"on"}   its streams drop and new ones close unanswered, or
//                                                  it is reachable again
// POST /_test/phone/<padCode>/expire           its tokens stop working; streams end
// POST /_test/phone/<padCode>/request {"kind": "camera"|"microphone"|"remoteAudio", "open", "front"}
// POST /_test/phone/<padCode>/rotate {"degrees"}
// POST /_test/phone/<padCode>/clipboard {"text"}
// POST /_test/phone/<padCode>/still {"on"}     a fixed colour-bar picture
// POST /_test/phone/<padCode>/recycle {"seconds", "clientId"}   another client sets the idle recycle time
// POST /_test/phone/<padCode>/injection {"refuseState", "pushAsOther", "silent", "stayEnabled",
//                                        "rejectStart", "rejectStop"}   how audio injection answers
// GET  /_test/phone/<padCode>/hellos | input | media | streams
// POST /_test/phoneLink/controlLimit {"limit"}  control streams per account before the session limit
// POST /_test/eventSync {"pads": [...]}, DELETE /_test/eventSync
// POST /_test/volcano/setLife {"seconds"}     how long the Volcano sets issued from now on work
// POST /_test/volcanoToken {"userId"}          a token of the service's Volcano credential store
#include "service/phones/credentials.h"
#include "service/phones/phone_link_server.h"
#include "service/phones/phone_stream.h"
#include "service/phones/simulated_phone.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using namespace service::phones;

Json::Value bodyOf(const httplib::Request& req) {
  auto body = service::parseBody(req);
  return body && body->isObject() ? *body : Json::Value(Json::objectValue);
}

void phoneAction(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto& server = context.store<PhoneLinkServer>();
  auto phone = server.phone(req.matches[1].str());
  if (!phone) {
    service::sendEnvelope(res, 404, "no such phone");
    return;
  }
  const std::string action = req.matches[2].str();
  Json::Value body = bodyOf(req);
  const std::string pad = phone->record().padCode;
  if (action == "idle") {
    server.idleNow(pad, body["previews"].isBool() && body["previews"].asBool());
  } else if (action == "end") {
    server.endControlWith(pad, body["code"].isInt() ? body["code"].asInt() : 0);
  } else if (action == "cut") {
    server.cutAfter(pad, body["bytes"].isIntegral() ? body["bytes"].asUInt64() : 0);
  } else if (action == "slow") {
    server.slow(pad, body["delayMs"].isInt() ? body["delayMs"].asInt() : 0,
                body["kbps"].isInt() ? body["kbps"].asInt() : 0);
  } else if (action == "off") {
    server.setOff(pad, !body.isMember("off") || body["off"].asBool());
  } else if (action == "unreachable") {
    const bool on = !body.isMember("on") || body["on"].asBool();
    phone->setUnreachable(on);
    if (on) server.cutAfter(pad, 0);
  } else if (action == "expire") {
    server.expireTokens(pad);
  } else if (action == "request") {
    std::string kind = body["kind"].isString() ? body["kind"].asString() : "";
    int open = body["open"].asBool() ? 1 : 0;
    phonelink::Request request;
    if (kind == "camera") {
      request = {phonelink::RequestKind::Camera, open | (body["front"].asBool() ? 2 : 0), {}};
    } else if (kind == "microphone") {
      request = {phonelink::RequestKind::Microphone, open, {}};
    } else if (kind == "remoteAudio") {
      request = {phonelink::RequestKind::RemoteAudio, open, {}};
    } else {
      service::sendEnvelope(res, service::kCodeBadRequest, "unknown request");
      return;
    }
    server.request(pad, request);
  } else if (action == "rotate") {
    server.rotate(pad, body["degrees"].isInt() ? body["degrees"].asInt() : 0);
  } else if (action == "clipboard") {
    server.setClipboard(pad, body["text"].isString() ? body["text"].asString() : "");
  } else if (action == "still") {
    phone->setStill(!body.isMember("on") || body["on"].asBool());
  } else if (action == "recycle") {
    const int seconds = body["seconds"].isInt() ? body["seconds"].asInt() : 0;
    const std::string client = body["clientId"].isString() ? body["clientId"].asString() : "pc_other_10002";
    phone->setAutoRecycleSeconds(seconds);
    for (const auto& stream : phone->streams()) {
      stream->setIdleSeconds(seconds);
      stream->send(phonelink::Request{phonelink::RequestKind::AutoRecycleChanged, seconds, client});
    }
  } else if (action == "injection") {
    auto flag = [&body](const char* key) { return body[key].isBool() && body[key].asBool(); };
    InjectionSwitches sw;
    sw.refuseState = flag("refuseState");
    sw.pushAsOther = flag("pushAsOther");
    sw.silent = flag("silent");
    sw.stayEnabled = flag("stayEnabled");
    sw.rejectStart = flag("rejectStart");
    sw.rejectStop = flag("rejectStop");
    phone->setInjectionSwitches(sw);
  }
  service::sendOk(res);
}

void phoneRecord(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto phone = context.store<PhoneLinkServer>().phone(req.matches[1].str());
  if (!phone) {
    service::sendEnvelope(res, 404, "no such phone");
    return;
  }
  const std::string what = req.matches[2].str();
  Json::Value data(Json::arrayValue);
  if (what == "hellos") {
    for (const auto& h : phone->hellos()) {
      Json::Value item;
      item["vendor"] = static_cast<int>(h.vendor);
      item["role"] = static_cast<int>(h.role);
      item["clientId"] = h.clientId;
      item["width"] = h.width;
      item["height"] = h.height;
      item["fps"] = h.fps;
      item["kbps"] = h.kbps;
      item["idleSeconds"] = h.idleSeconds;
      data.append(item);
    }
  } else if (what == "input") {
    for (const auto& line : phone->inputs()) data.append(line);
  } else if (what == "streams") {
    for (const auto& line : phone->streamEvents()) data.append(line);
  } else {
    DecodedMedia m = phone->media();
    data = Json::Value(Json::objectValue);
    data["cameraFrames"] = m.cameraFrames;
    data["cameraCentre"].append(m.cameraCentre.r);
    data["cameraCentre"].append(m.cameraCentre.g);
    data["cameraCentre"].append(m.cameraCentre.b);
    data["audioFrames"] = m.audioFrames;
    data["audioSamples"] = m.audioSamples;
    data["audioPeak"] = m.audioPeak;
    data["videoFramesSent"] = Json::Int64(phone->videoFramesSent());
    data["firstVideoSentSteadyUs"] = Json::Int64(phone->firstVideoSentSteadyUs());
    data["firstHelloSteadyUs"] = Json::Int64(phone->firstHelloSteadyUs());
    data["hellosReceived"] = static_cast<Json::UInt64>(phone->hellos().size());
  }
  service::sendOk(res, data);
}

void volcanoSetLife(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body = bodyOf(req);
  if (!body["seconds"].isInt() || body["seconds"].asInt() <= 0) {
    service::sendEnvelope(res, service::kCodeBadRequest, "seconds must be a positive integer");
    return;
  }
  context.store<Credentials>().setVolcanoSetLife(std::chrono::seconds(body["seconds"].asInt()));
  service::sendEnvelope(res, 200, "ok");
}

void controlLimit(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body = bodyOf(req);
  if (!body["limit"].isInt()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "limit expected");
    return;
  }
  context.store<PhoneLinkServer>().setControlLimit(body["limit"].asInt());
  service::sendOk(res);
}

void eventSyncOn(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body = bodyOf(req);
  std::vector<std::string> pads;
  for (const auto& p : body["pads"]) {
    if (p.isString()) pads.push_back(p.asString());
  }
  context.store<PhoneLinkServer>().startEventSync(pads);
  service::sendOk(res);
}

void eventSyncOff(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  context.store<PhoneLinkServer>().stopEventSync();
  service::sendOk(res);
}

void volcanoToken(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  Json::Value body = bodyOf(req);
  if (!body["userId"].isIntegral()) {
    service::sendEnvelope(res, service::kCodeBadRequest, "userId expected");
    return;
  }
  service::sendOk(res, context.store<Credentials>().issueVolcanoToken(body["userId"].asInt64()));
}

void registerPhoneTestRoutes(service::Routes& routes) {
  routes.post("/_test/phone/([^/]+)/(idle|end|cut|slow|off|unreachable|expire|request|rotate|clipboard|still|recycle|injection)", phoneAction);
  routes.get("/_test/phone/([^/]+)/(hellos|input|media|streams)", phoneRecord);
  routes.post("/_test/phoneLink/controlLimit", controlLimit);
  routes.post("/_test/volcano/setLife", volcanoSetLife);
  routes.post("/_test/eventSync", eventSyncOn);
  routes.del("/_test/eventSync", eventSyncOff);
  routes.post("/_test/volcanoToken", volcanoToken);
}

const service::RouteModule kPhoneTestRoutes("phone-test", &registerPhoneTestRoutes);

}  // namespace
