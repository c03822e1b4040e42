// Layout of a scroll box holding 1,000 tiles, and a paint of its visible part.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "platform/kit/box.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace {

constexpr int kTiles = 1000;
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// A card like the device grid's: a box with a picture area, a name and a status line.
ui::Control* MakeTile(int i) {
  auto* card = new ui::VBox();
  card->SetFixedWidth(180);
  card->SetFixedHeight(320);
  card->SetBkColor(L"#FFFFFFFF");
  card->SetBorderRound({8, 8});
  card->SetBorderSize(1);
  card->SetBorderColor(L"#FFDEE0E3");
  card->SetDataID(std::to_wstring(i));
  auto* screen = new ui::Control();
  screen->SetBkColor(L"#FF202020");
  card->Add(screen);
  auto* name = new ui::Label();
  name->SetFixedHeight(24);
  name->SetText(L"云手机 " + std::to_wstring(i));
  card->Add(name);
  auto* status = new ui::Label();
  status->SetFixedHeight(20);
  status->SetText(L"运行中");
  card->Add(status);
  return card;
}

// Both benchmarks build one of these before their loop, so making the tiles stays outside the
// timed part.
struct Grid {
  Grid() {
    ui::headless::UseHeadlessBackend();
    box = new ui::TileBox();
    // The item size repeats the fixed width and height that MakeTile sets on a card, so the two
    // change together.
    box->GetLayout()->SetAttribute(L"itemsize", L"180,320");
    box->GetLayout()->SetAttribute(L"childmargin", L"12");
    for (int i = 0; i < kTiles; ++i) box->Add(MakeTile(i));
    window.Create(nullptr, L"bench", WS_POPUP, 0, {0, 0, kWidth, kHeight});
    window.AttachDialog(box);
    window.ArrangeAll();
  }
  ui::Window window;
  ui::TileBox* box;
};

void BM_LayoutThousandTiles(benchmark::State& state) {
  Grid grid;
  int width = kWidth;
  for (auto _ : state) {
    // Alternate the width so that every pass really moves the tiles.
    width = width == kWidth ? kWidth - 200 : kWidth;
    // The first pass goes from 1200 to 1000, the next back again. With 12 between tiles, six of
    // 180 need 1140, which fits the wide box but not the narrow one.
    grid.box->SetPos({0, 0, width, kHeight});
    benchmark::DoNotOptimize(grid.box->GetItemAt(kTiles - 1)->GetPos());
  }
  state.counters["tiles"] = kTiles;
}
BENCHMARK(BM_LayoutThousandTiles)->Unit(benchmark::kMicrosecond);

void BM_PaintVisibleTiles(benchmark::State& state) {
  Grid grid;
  // Set once, so each pass paints the same rows. At six tiles a row, 1,000 tiles make 167 rows of
  // about 332, some 55,000 in height, and 5000 lies well inside.
  grid.box->SetScrollPosY(5000);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    grid.window.Paint(cr, {0, 0, kWidth, kHeight});
    // Cairo may hold drawing back; the flush completes it within the timed pass.
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintVisibleTiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
