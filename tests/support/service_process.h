#pragma once
// kavo-service as a process of its own on free ports ("--port 0" followed by the arguments
// given), as tests and benches start it: ready once it has said where it is, ended (SIGTERM)
// with the object.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class ServiceProcess {
 public:
  // quiet: the service's standard error goes nowhere.
  ServiceProcess(const std::string& binary, std::vector<std::string> args = {}, bool quiet = false) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = binary;
    std::string portFlag = "--port";
    std::string anyPort = "0";
    std::vector<char*> argv = {program.data(), portFlag.data(), anyPort.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // Kept open while the service runs, so that it never writes into a closed pipe.
    stream_ = fdopen(out[0], "r");
    // The lines come once the service serves, or not at all when it ends.
    listening_ = readLine();
    const std::string originLine = readLine();
    const std::string prefix = "KAVO_SERVICE_ORIGIN=";
    if (originLine.rfind(prefix, 0) == 0) clientOrigin_ = originLine.substr(prefix.size());
  }
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stream_) fclose(stream_);
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Its first line, "kavo-service listening on <origin>".
  const std::string& listening() const { return listening_; }
  pid_t pid() const { return pid_; }
  // "https://127.0.0.1:<port>,127.0.0.1:<link port>", the client's service origin option; empty
  // when the service did not start.
  const std::string& clientOrigin() const { return clientOrigin_; }
  int port() const { return portAfter("https://127.0.0.1:"); }
  int linkPort() const { return portAfter(",127.0.0.1:"); }
  std::string apiBase() const { return "https://127.0.0.1:" + std::to_string(port()) + "/quenvar/api"; }

 private:
  std::string readLine() {
    char line[256] = {};
    if (!stream_ || !fgets(line, sizeof line, stream_)) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int portAfter(const std::string& marker) const {
    const auto at = clientOrigin_.find(marker);
    return at == std::string::npos ? 0 : std::atoi(clientOrigin_.c_str() + at + marker.size());
  }

  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  std::string listening_;
  std::string clientOrigin_;
};

}  // namespace test_support
