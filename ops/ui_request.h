#pragma once
// The device dialogs' requests that the service answers before the dialog goes on (lists,
// backups, restores, revokes): sent from a worker so that the UI thread never waits, with the
// dialog's loading overlay shown while any of them is under way.
#include <functional>
#include <string>

#include <json/json.h>

class HttpManager;

namespace ui {
class WindowImplBase;
}

namespace ops_req {

struct Outcome {
  enum Kind { kAccepted, kRefused, kTransportFailed };
  Kind kind = kTransportFailed;
  int code = 0;
  std::wstring message;  // the server's message, or the API manager's own text
  Json::Value reply;     // the whole reply when accepted
};

// POSTs the body; done runs on the UI thread with the outcome, once. Bind done to its window:
// it is called after the window has gone otherwise.
void post(HttpManager& http, const std::string& url, const std::string& body, std::function<void(const Outcome&)> done);

// Counts a window's requests under way and shows its loading overlay while there are any.
// UI thread.
class Waiting {
 public:
  explicit Waiting(ui::WindowImplBase& window) : window_(window) {}
  void begin();
  void end();
  bool busy() const { return pending_ > 0; }

 private:
  ui::WindowImplBase& window_;
  int pending_ = 0;
};

}  // namespace ops_req
