#include "devices/remote_icon.h"

#include <filesystem>

#include "core/app_environment.h"
#include "core/crypto_utils.h"
#include "net/http_manager.h"
#include "platform/base/thread_registry.h"
#include "platform/kit/control.h"

void loadRemoteIcon(HttpManager& http, ui::Control* control, const std::string& url) {
  if (!control) return;
  const std::wstring wanted = std::filesystem::path(url).wstring();
  if (url.empty()) {
    if (!control->GetBkImage().empty()) control->SetBkImage(L"");
    control->SetDataID(L"");
    return;
  }
  const std::filesystem::path file = AppEnvironment::instance().cacheDir() / ("icon_" + Md5HexOfString(url) + ".png");
  if (control->GetDataID() == wanted && control->GetBkImage() == file.wstring()) return;
  // The control remembers the address it shows or waits for.
  control->SetDataID(wanted);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    control->SetBkImage(file.wstring());
    return;
  }
  auto shown = control->ToWeakCallback([control, file, wanted] {
    if (control->GetDataID() == wanted) control->SetBkImage(file.wstring());
  });
  http.http_download_image(
      url, file, [shown](const std::filesystem::path&) { nbase::PostTask(0, shown); }, [](int, const std::wstring&) {},
      false, -1);
}
