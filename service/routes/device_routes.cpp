// Device list and the per-device queries the cards and the phone windows make, and the
// pictures the list links to (system icons, oversold screenshots), drawn by the service.
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "service/cairo_text.h"
#include "service/reply.h"
#include "service/routes.h"

namespace {

using service::ServiceContext;

int equipmentIdOf(const httplib::Request& req) {
  return std::atoi(req.get_param_value("equipmentId").c_str());
}

// A phone the user may reach: his own, or one authorised to him.
bool ownsPhone(const Json::Value& phone, std::int64_t userId) {
  return phone["userId"].asInt64() == userId ||
         phone["authorizedUserId"].asString() == std::to_string(userId);
}

// A phone authorised to the user whose authorisation time has run out.
bool authorisationEnded(const Json::Value& phone, std::int64_t userId) {
  if (phone["userId"].asInt64() == userId) return false;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  return phone["authorizedExpirationTimeTamp"].asInt64() <= now;
}

// Links of the fixture are paths of this service; the list carries them as full addresses.
// A phone without its own icon shows the one of its Android version.
void completeLinks(Json::Value& phone, const std::string& origin) {
  if (!phone.isMember("androidVersionAvatar") && phone["androidVersion"].isString()) {
    phone["androidVersionAvatar"] = "/files/icons/android" + phone["androidVersion"].asString() + ".png";
  }
  for (const char* key : {"androidVersionAvatar", "screenshotLink"}) {
    const std::string link = phone[key].asString();
    if (!link.empty() && link[0] == '/') phone[key] = origin + link;
  }
}

void deviceList(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  Json::Value groups = context.state().deviceGroups(*user);
  const std::string origin = "https://" + req.get_header_value("Host");
  for (auto& group : groups) {
    for (auto& phone : group["userPads"]) {
      completeLinks(phone, origin);
      // Every phone is on a plan; the fixture names only the unusual ones (as the zone replies do).
      if (!phone["goodMonthName"].isString()) phone["goodMonthName"] = "包月套餐";
    }
  }
  service::sendOk(res, std::move(groups));
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Our own pictures: a green tile with the Android version, or a grey phone screen that names
// the oversold phone.
std::string drawPicture(bool icon, const std::string& text) {
  const int width = icon ? 48 : 270;
  const int height = icon ? 48 : 480;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  if (icon) cairo_set_source_rgb(cr, 0.2, 0.66, 0.33);
  else cairo_set_source_rgb(cr, 0.36, 0.38, 0.42);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  service::drawText(cr, width / 2.0, height / 2.0, icon ? 20 : 28, text, true);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, appendPng, &png);
  cairo_surface_destroy(surface);
  return png;
}

// Files a test put under the same name are served as they are.
void picture(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  if (auto bytes = context.files().get(name)) {
    res.set_content(std::move(*bytes), "image/png");
    return;
  }
  const bool icon = name.rfind("icons/", 0) == 0;
  const std::string digits = req.matches[2];
  res.set_content(drawPicture(icon, icon ? digits : "oversold " + digits), "image/png");
}

void operateInfo(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto phone = context.state().phone(equipmentIdOf(req));
  if (!phone || !ownsPhone(*phone, *user)) {
    service::sendEnvelope(res, 404, "设备不存在");
    return;
  }
  Json::Value data(Json::objectValue);
  if ((*phone)["operateInfos"].isArray()) {
    data["operateInfos"] = (*phone)["operateInfos"];
  } else {
    auto guard = context.state().lock();
    data["operateInfos"] = context.state().fixture()["operateInfos"];
  }
  if (!data["operateInfos"].isArray()) data["operateInfos"] = Json::Value(Json::arrayValue);
  service::sendOk(res, data);
}

void permissionsStatus(ServiceContext& context, const httplib::Request& req,
                       httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto phone = context.state().phone(equipmentIdOf(req));
  if (!phone || !ownsPhone(*phone, *user) || authorisationEnded(*phone, *user)) {
    service::sendEnvelope(res, 403, "授权已失效");
    return;
  }
  service::sendOk(res, true);
}

// The next run of a phone's timed task of one action type (101: reboot).
void nextFire(ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  const int equipmentId = equipmentIdOf(req);
  auto phone = context.state().phone(equipmentId);
  if (!phone || !ownsPhone(*phone, *user)) {
    service::sendEnvelope(res, 404, "设备不存在");
    return;
  }
  const int actionType = std::atoi(req.get_param_value("actionType").c_str());
  Json::Value data(Json::objectValue);
  data["hasTask"] = false;
  auto guard = context.state().lock();
  for (const auto& task : context.state().fixture()["rebootTasks"]) {
    if (task["equipmentId"].asInt() != equipmentId || task["actionType"].asInt() != actionType) continue;
    data["hasTask"] = true;
    data["nextFireTime"] = task["nextFireTime"];
    break;
  }
  service::sendOk(res, data);
}

void registerDeviceRoutes(service::Routes& routes) {
  routes.get(service::api("/userEquipment/list"), deviceList);
  // Registered before the plain static files, so these names are drawn when no file is put.
  routes.get(R"(/files/((?:icons/android|screenshots/oversold-)([0-9]+)\.png))", picture);
  routes.get(service::api("/userEquipment/getEquipmentOperateInfo"), operateInfo);
  routes.get(service::api("/userEquipment/getEquipmentPermissionsStatus"), permissionsStatus);
  routes.get(service::api("/timedtask/kcPadTimedTask/nextFire"), nextFire);
}

const service::RouteModule kDeviceRoutes("devices", &registerDeviceRoutes);

}  // namespace
