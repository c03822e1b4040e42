#include "platform/browser/cef_js_bridge.h"

namespace nim_comp {

bool CefJSBridge::RegisterCppFunc(const std::string& name, CppFunction function) {
  if (name.empty() || !function) return false;
  return functions_.emplace(name, std::move(function)).second;
}

void CefJSBridge::UnRegisterCppFunc(const std::string& name) { functions_.erase(name); }

bool CefJSBridge::ExecuteCppFunc(const std::string& name, const std::string& params, ReportResultFunction reply) const {
  auto found = functions_.find(name);
  if (found == functions_.end()) return false;
  // A copy: the function may register or unregister functions while it runs.
  CppFunction function = found->second;
  function(params, std::move(reply));
  return true;
}

}  // namespace nim_comp
