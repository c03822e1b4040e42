// Filling card and row bodies from the real skins, N at a time, as the main window fills the
// cards and rows a search brings into view. Two references of the same run explain the figure:
// parsing the skin's XML text alone, and making the same controls in the same tree with no
// attribute set on them. What a fill costs beyond the bare tree is the cost of its attributes.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/scroll_box.h"
#include "platform/kit/skin_builder.h"
#include "platform/kit/window.h"

namespace {

constexpr const wchar_t* kCardSkin = L"kavo/pad_card_item_ve.xml";
constexpr const wchar_t* kRowSkin = L"kavo/pad_list_item_new2.xml";
// About as many as a search keystroke fills in the main window.
constexpr int kCards = 40;
constexpr int kRows = 33;

// The program's own controls of these skins stand in as the kit classes they derive from: the
// kit links none of the program.
ui::Control* StandIn(const std::wstring& tag) {
  if (tag == L"VideoBox") return new ui::Box();
  if (tag == L"HttpImage") return new ui::Control();
  return nullptr;
}

// The kit started on the real resources, for one benchmark only, so that the others of this
// program keep the kit's bare defaults.
struct Started {
  Started() {
    ui::headless::UseHeadlessBackend();
    ui::GlobalManager::Startup(ui::Utf8ToWide(KAVO_RESOURCE_DIR), StandIn, false);
  }
  ~Started() { ui::GlobalManager::Shutdown(); }
};

// A window holding the bodies.
struct Kit {
  Kit() {
    window.Create(nullptr, L"bench", WS_POPUP, 0, {0, 0, 1200, 800});
    root = new ui::VBox();
    window.AttachDialog(root);
  }
  Started started;
  ui::headless::UiThread ui;
  ui::Window window;
  ui::VBox* root;
};

std::string SkinText(const std::wstring& skin) {
  std::ifstream in(ui::WideToUtf8(ui::SkinBuilder::ResolveSkinPath(skin)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// N empty bodies in the window, as the hollow cards and rows stand in the lists before a fill.
template <typename Body>
std::vector<Body*> EmptyBodies(Kit& k, int count) {
  k.root->RemoveAll();
  k.ui.RunUntilIdle();
  std::vector<Body*> bodies;
  for (int i = 0; i < count; ++i) {
    bodies.push_back(new Body());
    k.root->Add(bodies.back());
  }
  return bodies;
}

template <typename Body>
void FillBodies(benchmark::State& state, const wchar_t* skin) {
  const int count = static_cast<int>(state.range(0));
  Kit k;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Body*> bodies = EmptyBodies<Body>(k, count);
    state.ResumeTiming();
    for (Body* body : bodies) ui::GlobalManager::FillBox(body, skin);
  }
  state.counters["bodies"] = count;
}

// The controls of an element's children, as the builder makes them, with no attribute.
void AddBare(const tinyxml2::XMLElement& element, ui::Box* parent) {
  for (const auto* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) {
    const std::wstring tag = ui::Utf8ToWide(child->Name());
    ui::Control* control = StandIn(tag);
    if (!control) control = ui::SkinBuilder::CreateBuiltinControl(tag);
    if (auto* box = dynamic_cast<ui::Box*>(control)) AddBare(*child, box);
    parent->Add(control);
  }
}

template <typename Body>
void BareBodies(benchmark::State& state, const wchar_t* skin) {
  const int count = static_cast<int>(state.range(0));
  Kit k;
  tinyxml2::XMLDocument doc;
  const std::string text = SkinText(skin);
  // The skins hold their controls in a Window element's one root control.
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()->FirstChildElement()) {
    state.SkipWithError("skin not read");
    return;
  }
  const tinyxml2::XMLElement* root = doc.RootElement()->FirstChildElement();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Body*> bodies = EmptyBodies<Body>(k, count);
    state.ResumeTiming();
    for (Body* body : bodies) AddBare(*root, body);
  }
  state.counters["bodies"] = count;
}

void ParseSkin(benchmark::State& state, const wchar_t* skin) {
  const int count = static_cast<int>(state.range(0));
  Started started;
  const std::string text = SkinText(skin);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      tinyxml2::XMLDocument doc;
      doc.Parse(text.c_str(), text.size());
      benchmark::DoNotOptimize(doc.RootElement());
    }
  }
  state.counters["bodies"] = count;
}

void BM_FillCards(benchmark::State& state) { FillBodies<ui::VBox>(state, kCardSkin); }
void BM_BareCards(benchmark::State& state) { BareBodies<ui::VBox>(state, kCardSkin); }
void BM_ParseCardSkin(benchmark::State& state) { ParseSkin(state, kCardSkin); }
void BM_FillRows(benchmark::State& state) { FillBodies<ui::ListContainerElement>(state, kRowSkin); }
void BM_BareRows(benchmark::State& state) { BareBodies<ui::ListContainerElement>(state, kRowSkin); }
void BM_ParseRowSkin(benchmark::State& state) { ParseSkin(state, kRowSkin); }

BENCHMARK(BM_FillCards)->Arg(kCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCards)->Arg(kCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseCardSkin)->Arg(kCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRows)->Arg(kRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRows)->Arg(kRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseRowSkin)->Arg(kRows)->Unit(benchmark::kMicrosecond);

}  // namespace
