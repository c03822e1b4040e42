/*
 * Keeps one process-wide plan of injected failures and call counts behind a mutex. Calls report
 * their name to checkFault, which counts them and returns the first matching fault's answer, or
 * success. The engine choice is atomic and needs no lock.
 */
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/gfx_engine.h"
#include "platform/gfx/scene.h"

namespace gfx {
namespace {

struct Plan {
  std::mutex lock;
  std::vector<Fault> faults;
  std::map<std::string, int> counts;
  std::atomic<Engine> engine{Engine::gl};
};

Plan& plan() {
  static Plan p;
  return p;
}

}  // namespace

void useEngine(Engine engine) { plan().engine = engine; }

Engine currentEngine() { return plan().engine.load(); }

void injectFault(const Fault& fault) {
  Plan& p = plan();
  std::lock_guard<std::mutex> hold(p.lock);
  p.faults.push_back(fault);
}

void clearFaults() {
  Plan& p = plan();
  std::lock_guard<std::mutex> hold(p.lock);
  p.faults.clear();
  p.counts.clear();
}

int callCount(const std::string& call) {
  Plan& p = plan();
  std::lock_guard<std::mutex> hold(p.lock);
  auto it = p.counts.find(call);
  return it == p.counts.end() ? 0 : it->second;
}

HRESULT checkFault(const char* call, int* shortPitch) {
  Plan& p = plan();
  std::lock_guard<std::mutex> hold(p.lock);
  ++p.counts[call];
  for (auto it = p.faults.begin(); it != p.faults.end(); ++it) {
    if (it->call != call) continue;
    // With skip 2, two calls pass and the third fails; meanwhile this entry hides later ones of
    // its name.
    if (it->skip > 0) {
      --it->skip;
      return D3D_OK;
    }
    // Copied first, because its last use erases the entry.
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) p.faults.erase(it);
    if (fault.shortPitch > 0 && shortPitch) {
      *shortPitch = fault.shortPitch;
      return D3D_OK;
    }
    return fault.hr;
  }
  return D3D_OK;
}

}  // namespace gfx
