/*
 * Runs the service and the client as child processes and talks to each while it runs. Process does
 * the spawning, reaping and killing; ServiceProcess and ClientProcess build their command lines on
 * it. The service announces its address in its own log, which start() polls, and the host and
 * ports taken from there serve every later HTTPS request and a restart. The client is asked over a
 * Unix socket instead, one connection per question. Failed requests come back as null JSON rather
 * than as errors, so callers can poll.
 */
#include "processes.h"

#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "journey_types.h"

extern char** environ;

namespace journey {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json::Value parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(reader, in, &value, &errors)) return Json::Value();
  return value;
}

std::vector<std::string> strings(const Json::Value& list) {
  std::vector<std::string> out;
  if (!list.isArray()) return out;
  // An item that is not a string becomes an empty one, so the count and positions match the array.
  for (const auto& item : list) out.push_back(item.isString() ? item.asString() : "");
  return out;
}

}  // namespace

bool Process::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const fs::path& output) {
  std::map<std::string, std::string> merged;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry = *at;
    const auto eq = entry.find('=');
    // Split at the first '=', so "A=b=c" gives the key A with the value "b=c".
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) merged[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : merged) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers lead into the strings of `entries`, so that vector must be complete before this
  // loop and stay untouched until the spawn.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Runs after the open, so both descriptors share one file offset and errors do not overwrite
  // ordinary output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Looked up in PATH when the name has no slash, so that a launcher can be a system program.
  const int failed = posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The spawn leaves the pid unspecified on failure; -1 keeps stop() from signalling a stray
  // number.
  if (failed != 0) pid_ = -1;
  return pid_ > 0;
}

// Also reaps the child once it has ended. The pid is then forgotten, because the system may give
// it to another process that stop() would otherwise signal.
bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Does nothing without a child, so the destructor may follow an explicit stop.
void Process::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie.
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void ServiceProcess::stop() {
  process_.stop();
  // A service that never got a port has nothing to hold, and a second stop must not take ports
  // already held.
  if (port_ <= 0 || !held_.empty()) return;
  for (const int port : {port_, linkPort_}) held_.push_back(std::make_unique<test_support::RefusingPort>(port));
}

bool ServiceProcess::restart(const fs::path& folder) {
  process_.stop();
  // The held ports must be released before the new service can bind them.
  held_.clear();
  // A log of its own, so the marker the first start wrote cannot be mistaken for the new
  // service's.
  const fs::path output = folder / "service-restarted.log";
  const std::string port = std::to_string(port_);
  const std::string linkPort = std::to_string(linkPort_);
  if (!process_.start({KAVO_SERVICE_EXE, "--port", port, "--link-port", linkPort}, {}, output)) return false;
  // The old ports may linger a moment after the old process ended.
  return waitFor([&] { return readFile(output).find("KAVO_SERVICE_ORIGIN=") != std::string::npos; }, 30s);
}

// Port 0 lets the system choose a free port, so the real one is known only from the log.
bool ServiceProcess::start(const fs::path& folder) {
  const fs::path output = folder / "service.log";
  if (!process_.start({KAVO_SERVICE_EXE, "--port", "0"}, {}, output)) return false;
  const std::string marker = "KAVO_SERVICE_ORIGIN=";
  const bool listening = waitFor([&] {
    const std::string text = readFile(output);
    const auto at = text.find(marker);
    if (at == std::string::npos) return false;
    const auto end = text.find('\n', at);
    // Without its newline the line may be half written, and a port cut short would still parse.
    if (end == std::string::npos) return false;
    clientOrigin_ = text.substr(at + marker.size(), end - at - marker.size());
    return true;
  }, 30s);
  if (!listening) return false;
  // "https://host:port,linkhost:linkport"
  const std::string https = clientOrigin_.substr(0, clientOrigin_.find(','));
  const auto colon = https.rfind(':');
  host_ = https.substr(std::strlen("https://"), colon - std::strlen("https://"));
  port_ = std::atoi(https.c_str() + colon + 1);
  linkPort_ = std::atoi(clientOrigin_.c_str() + clientOrigin_.rfind(':') + 1);
  return port_ > 0;
}

Json::Value ServiceProcess::send(const std::string& method, const std::string& path, const Json::Value& body) const {
  httplib::SSLClient client(host_, port_);
  client.set_ca_cert_path(KAVO_CERT_DIR "/ca.pem");
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(stretched(10s));
  Json::StreamWriterBuilder writer;
  // A null body is sent as no text; the writer would turn it into the word "null".
  const std::string text = body.isNull() ? std::string() : Json::writeString(writer, body);
  httplib::Result reply = method == "GET"    ? client.Get(path)
                          : method == "PUT"  ? client.Put(path, text, "application/json")
                          : method == "DELETE" ? client.Delete(path, text, "application/json")
                                               : client.Post(path, text, "application/json");
  // Only a request without any reply ends here; an HTTP error status still has its body parsed.
  if (!reply) return Json::Value();
  return parse(reply->body);
}

Json::Value ServiceProcess::get(const std::string& path) const { return send("GET", path, Json::Value()); }

// A failed request also gives an empty list, so emptiness alone does not prove that nothing was
// received.
std::vector<std::string> ServiceProcess::phoneInput(const std::string& padCode) const {
  return strings(get("/_test/phone/" + padCode + "/input")["data"]);
}

std::vector<std::string> ServiceProcess::phoneStreams(const std::string& padCode) const {
  return strings(get("/_test/phone/" + padCode + "/streams")["data"]);
}

std::vector<LoggedRequest> ServiceProcess::requests() const {
  std::vector<LoggedRequest> out;
  const Json::Value list = get("/_test/requests")["data"];
  if (!list.isArray()) return out;
  for (const auto& item : list) {
    out.push_back({item["method"].asString(), item["path"].asString(), item["target"].asString(),
                   item["body"].asString()});
  }
  return out;
}

// Fetches the whole log anew on each call and keeps exact matches of the path, in their logged
// order.
std::vector<LoggedRequest> ServiceProcess::requestsTo(const std::string& path) const {
  std::vector<LoggedRequest> out;
  for (auto& request : requests()) {
    if (request.path == path) out.push_back(std::move(request));
  }
  return out;
}

// True means only that the program was spawned; ask() gives null until something listens on the
// probe socket.
bool ClientProcess::start(const fs::path& folder, const std::string& serviceOrigin,
                          const std::vector<std::string>& launcher) {
  home_ = folder / "home";
  probe_ = folder / "probe.sock";
  fs::create_directories(home_);
  std::vector<std::string> argv = launcher;
  argv.push_back(KAVO_CLIENT_EXE);
  return process_.start(argv,
                        {{"XDG_DATA_HOME", home_.string()},
                         {"KAVO_SERVICE_ORIGIN", serviceOrigin},
                         {"KAVO_TEST_PROBE_SOCKET", probe_.string()},
                         {"NO_AT_BRIDGE", "1"},
                         {"GDK_BACKEND", "x11"}},
                        folder / "client.log");
}

Json::Value ClientProcess::ask(const Json::Value& request) const {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Json::Value();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, probe_.c_str(), sizeof(address.sun_path) - 1);
  Json::StreamWriterBuilder writer;
  // No indentation keeps the request on one line, so that the newline added below marks its end.
  writer["indentation"] = "";
  const std::string line = Json::writeString(writer, request) + "\n";
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char buffer[65536];
    // The reply may come in pieces and is complete when the other side closes the connection.
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const Json::Value answer = parse(reply);
  return answer.isArray() ? answer : Json::Value();
}

}  // namespace journey
