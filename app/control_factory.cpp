#include "app/control_factory.h"

#include "devices/cached_shadow_vbox.h"
#include "devices/http_image.h"
#include "devices/layout_containers.h"
#include "devices/tile_box_list.h"
#include "keymap/my_box.h"
#include "platform/browser/cef_native_control.h"
#include "platform/kit/box.h"
#include "platform/kit/name_table.h"
#include "video/video_box.h"
#include "video/video_box_bd.h"
#include "video/video_box_new.h"
#include "video/video_box_qir.h"
#include "video/video_image.h"

namespace {

using Make = ui::Control* (*)();

template <typename T>
ui::Control* makeControl() {
  return new T();
}

// The program's controls; until their own classes are built, some are the kit's closest boxes, so
// that every skin naming them lays out.
const ui::NameTable<Make>& controls() {
  static const ui::NameTable<Make> makers{
      {L"HttpImage", makeControl<ui::HttpImage>},
      {L"ScrollBox", [] () -> ui::Control* { return new ui::ScrollBox(); }},
      {L"TileBoxList", [] () -> ui::Control* { return new ui::TileBoxList(); }},
      {L"VideoBoxBD", makeControl<ui::VideoBoxBD>},
      {L"VideoBoxBDEx", makeControl<ui::VideoBoxBDEx>},
      // The engine runs windowed (never off-screen), so the skins' browsers are native children.
      {L"CefControl", makeControl<nim_comp::CefNativeControl>},
      {L"VideoImage", makeControl<ui::VideoImage>},
      {L"VideoBox", makeControl<ui::VideoBox>},
      {L"VideoBoxEx", makeControl<ui::VideoBoxEx>},
      {L"MyBox", [] () -> ui::Control* { return new ui::MyBox(new ui::MyLayout()); }},
      {L"MyTileBox", [] () -> ui::Control* { return new ui::MyTileBox(); }},
      {L"CachedShadowVBox", [] () -> ui::Control* { return new ui::CachedShadowVBox(); }},
      {L"VideoBoxQir", makeControl<ui::VideoBoxQir>},
      {L"VideoBoxNew", makeControl<ui::VideoBoxNew>},
      {L"VideoBoxTX", makeControl<ui::VideoBoxTX>},
  };
  return makers;
}

}  // namespace

// Every tag of every skin is asked here before the kit's own.
ui::Control* createControl(const std::wstring& className) {
  Make make = nullptr;
  return controls().Find(className, &make) ? make() : nullptr;
}
