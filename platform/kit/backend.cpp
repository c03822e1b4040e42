#include "platform/kit/backend.h"

#include "platform/kit/headless/headless_backend.h"

namespace ui {
namespace {
std::unique_ptr<Backend>& Current() {
  static std::unique_ptr<Backend> backend;
  return backend;
}
}  // namespace

Backend& GetBackend() {
  if (!Current()) Current() = std::make_unique<HeadlessBackend>();
  return *Current();
}

void SetBackend(std::unique_ptr<Backend> backend) { Current() = std::move(backend); }

}  // namespace ui
