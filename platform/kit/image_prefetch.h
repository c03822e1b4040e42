#pragma once
// Skin pictures decoded ahead, on a thread of the kit's own, as their controls join a window:
// the window's first frame then draws them instead of decoding them on the UI thread. Asked and
// taken on the UI thread; the thread touches no kit state, only files and its own surfaces.
#include <cstdint>
#include <memory>
#include <string>

namespace ui {

class ImageInfo;

// What a decode ahead gave: the path found and its picture (none when no candidate loads), and
// the errors met on the way, for the UI thread to log.
struct PrefetchedImage {
  std::wstring path;
  std::shared_ptr<ImageInfo> image;
  std::string errors;
};

// Asks for the picture of file as a control of a window with that skin folder finds it, at that
// scale. Asking again while it is asked for does nothing.
void PrefetchImage(const std::wstring& file, const std::wstring& skin_folder, int scale_percent);
// The picture asked for, taken out of the asked ones: waits while the thread decodes it, and
// decodes it here when the thread has not begun it. False when it was never asked for.
bool TakePrefetchedImage(const std::wstring& file, const std::wstring& skin_folder, int scale_percent,
                         PrefetchedImage* out);
// Drops whatever was asked for and not taken (the resource folders changed, or the cache was
// emptied).
void ForgetPrefetchedImages();
// How many asked pictures the kit's thread has decoded (or found missing): for the tests.
std::uint64_t ImagesDecodedAhead();

}  // namespace ui
