#pragma once
// The functions a control offers its page through NimCefWebInstance.call, by name. UI thread.
#include <functional>
#include <map>
#include <string>

#include "platform/browser/browser_handler.h"

namespace nim_comp {

// A page function: the page's parameter object as JSON text ("" without one) and the answer.
using CppFunction = std::function<void(const std::string& params, ReportResultFunction reply)>;

class CefJSBridge {
 public:
  // False when the name is taken.
  bool RegisterCppFunc(const std::string& name, CppFunction function);
  void UnRegisterCppFunc(const std::string& name);
  // Runs the function of that name; false when there is none.
  bool ExecuteCppFunc(const std::string& name, const std::string& params, ReportResultFunction reply) const;

 private:
  std::map<std::string, CppFunction> functions_;
};

}  // namespace nim_comp
