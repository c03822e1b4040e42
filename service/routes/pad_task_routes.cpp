// Install tasks pushed to phones ("/padTask/addPadTaskByJiGuang"). Every accepted task is
// recorded; a phone of the fixture that belongs to the user fetches the task's download address
// at once and records the file as installed (name, size, MD5) or the fetch as failed.
//
// Test routes:
//   GET /_test/pad-tasks                         {"requests": [[task...]...], "installs": [...]}
//   PUT /_test/pad-tasks/order {"taskCounts": [n...], "gapMs": ms, "refuse": [n...]}
//        holds the replies of the next requests until one request of each task count has
//        arrived, then answers them in that order of task counts, ms apart; requests of a
//        task count under "refuse" are answered with a refusal until the next order
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <regex>

#include "service/reply.h"
#include "service/routes.h"
#include "service/service.h"

namespace {

struct Install {
  std::int64_t equipmentId = 0;
  std::string padCode;
  std::string fileName;
  std::int64_t size = -1;
  std::string md5;
  std::string error;  // empty when installed
};

struct PadTasks {
  std::mutex lock;  // guards the members below
  std::condition_variable turn;
  std::vector<Json::Value> requests;  // each request's task list, as received
  std::vector<Install> installs;
  // Reply ordering for a test: the task counts still to answer, in order.
  std::vector<int> order;
  std::size_t expected = 0;
  std::size_t arrived = 0;
  std::chrono::milliseconds gap{0};
  std::chrono::steady_clock::time_point lastRelease;
  std::vector<int> refuse;
};

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The phone's download: addresses of this machine only, the service's CA trusted.
Install fetch(const std::string& url) {
  Install result;
  static const std::regex kUrl(R"(https://([^/:]+):([0-9]+)(/.*))");
  std::smatch m;
  if (!std::regex_match(url, m, kUrl)) {
    result.error = "unsupported address";
    return result;
  }
  const std::string host = m[1].str();
  const bool local = host == "127.0.0.1" || host == "localhost" ||
                     (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
  if (!local) {
    result.error = "unreachable host";
    return result;
  }
  httplib::SSLClient client("127.0.0.1", std::stoi(m[2].str()));
  client.set_ca_cert_path((service::certDir() / "ca.pem").string().c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  const httplib::Headers headers{{"Host", host + ":" + m[2].str()}};
  auto reply = client.Get(m[3].str(), headers);
  if (!reply || reply->status != 200) {
    result.error = reply ? "status " + std::to_string(reply->status) : "transfer failed";
    return result;
  }
  result.size = static_cast<std::int64_t>(reply->body.size());
  result.md5 = md5Hex(reply->body);
  return result;
}

std::optional<std::int64_t> equipmentIdOf(const Json::Value& value) {
  if (value.isIntegral()) return value.asInt64();
  if (value.isString() && !value.asString().empty() &&
      value.asString().find_first_not_of("0123456789") == std::string::npos && value.asString().size() < 19) {
    return std::stoll(value.asString());
  }
  return std::nullopt;
}

bool validTask(const Json::Value& task, Json::Value& content) {
  if (!task.isObject() || !equipmentIdOf(task["equipmentId"]) || !task["padCode"].isString() ||
      !task["padIp"].isString() || !task["taskType"].isInt() || task["taskType"].asInt() != 10000 ||
      !task["taskContent"].isString()) {
    return false;
  }
  const auto parsed = service::parseJsonText(task["taskContent"].asString());
  if (!parsed) return false;
  content = *parsed;
  return content.isObject() && content["downloadUrl"].isString() && content["fileId"].isIntegral() &&
         content["fileName"].isString() && content["fileType"].isInt();
}

// Waits for this request's turn when a test orders the replies.
void awaitTurn(PadTasks& tasks, int taskCount) {
  std::unique_lock<std::mutex> guard(tasks.lock);
  if (tasks.order.empty()) return;
  ++tasks.arrived;
  tasks.turn.notify_all();
  auto ready = [&] {
    return tasks.arrived >= tasks.expected && !tasks.order.empty() && tasks.order.front() == taskCount &&
           std::chrono::steady_clock::now() >= tasks.lastRelease + tasks.gap;
  };
  // The gap ends without a notification: look again every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready() && std::chrono::steady_clock::now() < deadline) {
    tasks.turn.wait_for(guard, std::chrono::milliseconds(5));
  }
  if (!tasks.order.empty() && tasks.order.front() == taskCount) tasks.order.erase(tasks.order.begin());
  tasks.lastRelease = std::chrono::steady_clock::now();
  if (tasks.order.empty()) {
    tasks.arrived = 0;
    tasks.expected = 0;
  }
  tasks.turn.notify_all();
}

void addPadTasks(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto user = service::requireUser(req, res, context);
  if (!user) return;
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["taskList"].isArray() || (*body)["taskList"].empty()) {
    return service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
  }
  const Json::Value& list = (*body)["taskList"];
  std::vector<Json::Value> contents;
  for (const auto& task : list) {
    Json::Value content;
    if (!validTask(task, content)) return service::sendEnvelope(res, service::kCodeBadRequest, "参数错误");
    contents.push_back(content);
  }
  auto& tasks = context.store<PadTasks>();
  {
    std::lock_guard<std::mutex> guard(tasks.lock);
    tasks.requests.push_back(list);
  }
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    const std::int64_t equipmentId = *equipmentIdOf(list[i]["equipmentId"]);
    auto phone = equipmentId <= INT32_MAX ? context.state().phone(static_cast<int>(equipmentId)) : std::nullopt;
    if (!phone || (*phone)["userId"].asInt64() != *user) continue;
    Install install = fetch(contents[i]["downloadUrl"].asString());
    install.equipmentId = equipmentId;
    install.padCode = list[i]["padCode"].asString();
    install.fileName = contents[i]["fileName"].asString();
    std::lock_guard<std::mutex> guard(tasks.lock);
    tasks.installs.push_back(install);
  }
  awaitTurn(tasks, static_cast<int>(list.size()));
  bool refused = false;
  {
    std::lock_guard<std::mutex> guard(tasks.lock);
    refused = std::find(tasks.refuse.begin(), tasks.refuse.end(), static_cast<int>(list.size())) != tasks.refuse.end();
  }
  if (refused) return service::sendEnvelope(res, 500, "发送失败");
  service::sendOk(res);
}

void listPadTasks(service::ServiceContext& context, const httplib::Request&, httplib::Response& res) {
  auto& tasks = context.store<PadTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  Json::Value data(Json::objectValue);
  data["requests"] = Json::Value(Json::arrayValue);
  for (const auto& request : tasks.requests) data["requests"].append(request);
  data["installs"] = Json::Value(Json::arrayValue);
  for (const auto& install : tasks.installs) {
    Json::Value row(Json::objectValue);
    row["equipmentId"] = Json::Int64(install.equipmentId);
    row["padCode"] = install.padCode;
    row["fileName"] = install.fileName;
    row["size"] = Json::Int64(install.size);
    row["md5"] = install.md5;
    row["error"] = install.error;
    data["installs"].append(row);
  }
  service::sendOk(res, data);
}

void orderReplies(service::ServiceContext& context, const httplib::Request& req, httplib::Response& res) {
  auto body = service::parseBody(req);
  if (!body || !body->isObject() || !(*body)["taskCounts"].isArray()) {
    res.status = 400;
    return;
  }
  auto& tasks = context.store<PadTasks>();
  std::lock_guard<std::mutex> guard(tasks.lock);
  tasks.order.clear();
  for (const auto& count : (*body)["taskCounts"]) tasks.order.push_back(count.asInt());
  tasks.expected = tasks.order.size();
  tasks.arrived = 0;
  tasks.gap = std::chrono::milliseconds((*body)["gapMs"].asInt());
  tasks.lastRelease = {};
  tasks.refuse.clear();
  for (const auto& count : (*body)["refuse"]) tasks.refuse.push_back(count.asInt());
  service::sendOk(res);
}

void registerPadTaskRoutes(service::Routes& routes) {
  routes.post(service::api("/padTask/addPadTaskByJiGuang"), addPadTasks);
  routes.get("/_test/pad-tasks", listPadTasks);
  routes.put("/_test/pad-tasks/order", orderReplies);
}

const service::RouteModule kPadTaskRoutes("pad-task", &registerPadTaskRoutes);

}  // namespace
