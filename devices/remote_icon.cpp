#include "devices/remote_icon.h"

#include <filesystem>

#include "core/text_encoding.h"
#include "devices/http_image.h"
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
  // The file the device rows' picture control keeps the same address in: a card and a row of
  // one system share one download.
  const std::filesystem::path file(utils::wideToUtf8(ui::HttpImage::cacheFileFor(utils::utf8ToWide(url))));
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
