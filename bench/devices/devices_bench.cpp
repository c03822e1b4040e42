// The device grid under load: layout plus the visible paint of 1,000 real cards against the
// kit's bare tile layout of 1,000 plain tiles, the status pass over 5,000 cards after a scroll
// against a bare walk of their rectangles, and the emptying of far cards against their filling.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "core/global_data.h"
#include "devices/my_tile_layout.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "net/http_manager.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/window.h"

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 800;

struct Kit {
  Kit() {
    ui::headless::UseHeadlessBackend();
    ui::GlobalManager::Startup(ui::Utf8ToWide(KAVO_RESOURCE_DIR), nullptr, false);
  }
  ~Kit() { ui::GlobalManager::Shutdown(); }
  ui::headless::UiThread ui;
};

Kit& kit() {
  static Kit instance;
  return instance;
}

ui::Control* bareTile(int i) {
  auto* tile = new ui::VBox();
  tile->SetFixedHeight(320);
  tile->SetBkColor(L"#FFFFFFFF");
  tile->SetBorderRound({8, 8});
  tile->SetDataID(std::to_wstring(i));
  auto* screen = new ui::Control();
  screen->SetBkColor(L"#FF202020");
  tile->Add(screen);
  auto* name = new ui::Label();
  name->SetFixedHeight(24);
  name->SetText(L"云手机 " + std::to_wstring(i));
  tile->Add(name);
  return tile;
}

// A window holding a scroll box of tiles; real cards when `cards`, bare tiles otherwise.
struct Grid {
  Grid(int count, bool cards) {
    kit();
    box = cards ? static_cast<ui::ScrollableBox*>(new ui::TileBoxList()) : new ui::TileBox();
    box->GetLayout()->SetAttribute(L"itemsize", L"180,320");
    box->GetLayout()->SetAttribute(L"childmargin", L"12");
    GlobalData& data = GlobalData::instance();
    if (!data.commonConfig()) data.commonConfig() = std::make_unique<CommonConfigInfo>();
    data.commonConfig()->cvmStatusTexts = {{100, "运行中"}, {103, "已关机"}};
    for (int i = 1; i <= count; ++i) {
      if (!cards) {
        box->Add(bareTile(i));
        continue;
      }
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = i;
      pad->supplierType = "2";
      pad->padName = "云手机 " + std::to_string(i);
      pad->status = 1;
      pad->cvmStatus = i % 7 == 0 ? 103 : 100;
      data.devices()->padInfos[i] = pad;
      auto* card = new PadCardItem(http, "https://127.0.0.1:1/api");
      ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_ve.xml");
      card->initsubControls(pad, pad->supplierType);
      card->SetDataID(std::to_wstring(i));
      card->layoutCard(180, 320);
      card->updateControls();
      box->Add(card);
    }
    window.Create(nullptr, L"bench", WS_POPUP, 0, {0, 0, kWidth, kHeight});
    window.AttachDialog(box);
    window.ArrangeAll();
  }
  ~Grid() {
    window.DestroyWindow();
    *GlobalData::instance().devices() = DeviceTables();
  }
  HttpManager http;
  ui::Window window;
  ui::ScrollableBox* box;
};

void layoutAndPaint(benchmark::State& state, bool cards) {
  Grid grid(1000, cards);
  grid.box->SetScrollPosY(5000);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  int width = kWidth;
  for (auto _ : state) {
    width = width == kWidth ? kWidth - 200 : kWidth;
    grid.box->SetPos({0, 0, width, kHeight});
    grid.window.Paint(cr, {0, 0, kWidth, kHeight});
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_CardGridLayoutAndPaint(benchmark::State& state) { layoutAndPaint(state, true); }
BENCHMARK(BM_CardGridLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_BareTileLayoutAndPaint(benchmark::State& state) { layoutAndPaint(state, false); }
BENCHMARK(BM_BareTileLayoutAndPaint)->Unit(benchmark::kMillisecond);

// The status pass after each scroll: every other pass the band moves a screen down and back,
// so cards leave and enter and changes are dispatched.
void BM_StatusPassFiveThousand(benchmark::State& state) {
  Grid grid(5000, true);
  auto* list = static_cast<ui::TileBoxList*>(grid.box);
  auto* layout = static_cast<ui::MyTileLayout*>(list->GetLayout());
  int y = 0;
  for (auto _ : state) {
    y = y == 0 ? kHeight : 0;
    list->SetScrollPosY(y);
    layout->updateStatusImmediate();
  }
}
BENCHMARK(BM_StatusPassFiveThousand)->Unit(benchmark::kMicrosecond);

void BM_BareRectangleWalkFiveThousand(benchmark::State& state) {
  Grid grid(5000, true);
  int y = 0;
  for (auto _ : state) {
    y = y == 0 ? kHeight : 0;
    int visible = 0;
    for (ui::Control* card : grid.box->items()) {
      const ui::UiRect pos = card->GetPos();
      if (card->IsVisible() && pos.bottom >= y && pos.top <= y + kHeight) ++visible;
    }
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(BM_BareRectangleWalkFiveThousand)->Unit(benchmark::kMicrosecond);

// A filter that takes forty cards far from the view empties them, and a scroll back fills them
// again, in a window of 5,000 cards: the emptying is measured against the filling, which builds
// the same controls from the same skin, here and in no window.
constexpr int kFarCards = 40;

void fillCard(PadCardItem* card) {
  ui::GlobalManager::FillBox(card, L"kavo/pad_card_item_ve.xml");
  card->initsubControls(card->padInfoHolder(), "2");
  card->layoutCard(180, 320);
  card->updateControls();
}

void fillAndEmptyFarCards(benchmark::State& state, bool timeEmptying) {
  Grid grid(5000, true);
  std::vector<PadCardItem*> far;
  for (int i = 0; i < kFarCards; ++i) far.push_back(static_cast<PadCardItem*>(grid.box->GetItemAt(2000 + i)));
  auto emptyAll = [&] {
    for (PadCardItem* card : far) card->emptyCard();
  };
  auto fillAll = [&] {
    for (PadCardItem* card : far) fillCard(card);
  };
  for (auto _ : state) {
    if (timeEmptying) {
      emptyAll();
      state.PauseTiming();
      fillAll();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      emptyAll();
      state.ResumeTiming();
      fillAll();
    }
  }
}

void BM_FillFortyFarCards(benchmark::State& state) { fillAndEmptyFarCards(state, false); }
BENCHMARK(BM_FillFortyFarCards)->Unit(benchmark::kMicrosecond);

void BM_EmptyFortyFarCards(benchmark::State& state) { fillAndEmptyFarCards(state, true); }
BENCHMARK(BM_EmptyFortyFarCards)->Unit(benchmark::kMicrosecond);

// The reference the window's own bookkeeping does not reach: the same forty cards filled in no
// window.
void BM_FillFortyCardsInNoWindow(benchmark::State& state) {
  Grid grid(kFarCards, true);
  HttpManager http;
  std::vector<std::unique_ptr<PadCardItem>> cards;
  for (int i = 1; i <= kFarCards; ++i) {
    cards.push_back(std::make_unique<PadCardItem>(http, "https://127.0.0.1:1/api"));
    cards.back()->bindDevice(GlobalData::instance().devices()->padInfos[i]);
  }
  for (auto _ : state) {
    for (auto& card : cards) fillCard(card.get());
    state.PauseTiming();
    for (auto& card : cards) card->emptyCard();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FillFortyCardsInNoWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
