#include "app/control_factory.h"

#include <utility>

#include "devices/cached_shadow_vbox.h"
#include "devices/layout_containers.h"
#include "devices/tile_box_list.h"
#include "platform/kit/box.h"

namespace {

using Make = ui::Control* (*)();

ui::Control* plainBox() { return new ui::Box(); }

// Until their own classes are built, the program's controls are the kit's closest boxes, so
// that every skin naming them lays out.
const std::pair<const wchar_t*, Make> kControls[] = {
    {L"HttpImage", plainBox},
    {L"ScrollBox", [] () -> ui::Control* { return new ui::ScrollBox(); }},
    {L"TileBoxList", [] () -> ui::Control* { return new ui::TileBoxList(); }},
    {L"VideoBoxBD", plainBox},
    {L"VideoBoxBDEx", plainBox},
    {L"CefControl", plainBox},
    {L"VideoImage", plainBox},
    {L"VideoBox", plainBox},
    {L"VideoBoxEx", plainBox},
    {L"MyBox", plainBox},
    {L"MyTileBox", [] () -> ui::Control* { return new ui::MyTileBox(); }},
    {L"CachedShadowVBox", [] () -> ui::Control* { return new ui::CachedShadowVBox(); }},
    {L"VideoBoxQir", plainBox},
    {L"VideoBoxNew", plainBox},
    {L"VideoBoxTX", plainBox},
};

}  // namespace

ui::Control* createControl(const std::wstring& className) {
  for (const auto& [name, make] : kControls) {
    if (className == name) return make();
  }
  return nullptr;
}
