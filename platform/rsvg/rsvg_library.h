#pragma once
// librsvg, opened by the first caller (see platform/base/shared_library.h): the start-up has the
// misc thread open it while the kit reads GTK's theme, before the first window paints its SVG
// images. Linked, it and its XML and Unicode chain were bound at every start before main; the
// header still describes every type, only the binding waits. Members drop the "rsvg_" of their
// names.
#include <librsvg/rsvg.h>

// Every call the program makes, as member and symbol.
#define KAVO_RSVG_FUNCTIONS(X)                                                     \
  X(handle_new_from_file, rsvg_handle_new_from_file)                               \
  X(handle_get_intrinsic_size_in_pixels, rsvg_handle_get_intrinsic_size_in_pixels) \
  X(handle_get_intrinsic_dimensions, rsvg_handle_get_intrinsic_dimensions)         \
  X(handle_render_document, rsvg_handle_render_document)

namespace kavo_rsvg {

struct RsvgFunctions {
#define KAVO_RSVG_POINTER(member, symbol) decltype(&::symbol) member = nullptr;
  KAVO_RSVG_FUNCTIONS(KAVO_RSVG_POINTER)
#undef KAVO_RSVG_POINTER
};

// librsvg's calls, opened the first time; nullptr when it cannot be opened here, which is logged
// once. Any thread.
const RsvgFunctions* Rsvg();

}  // namespace kavo_rsvg
