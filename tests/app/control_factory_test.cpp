/*
 * Checks which tag names createControl turns into controls, and that it works as the callback the
 * kit uses while building a page from XML. The first test calls the factory directly; the second
 * writes a small skin to a temporary folder, starts GlobalManager on it and looks the controls up
 * by name.
 */
#include "app/control_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/kit/box.h"
#include "platform/kit/global_manager.h"
#include "platform/kit/headless/driver.h"
#include "platform/kit/label.h"
#include "platform/kit/layout.h"
#include "platform/kit/scroll_box.h"
#include "tests/support/own_temp_path.h"

namespace {

TEST(ControlFactory, ProgramTagsOnly) {
  for (const wchar_t* tag : {L"HttpImage", L"ScrollBox", L"TileBoxList", L"VideoBoxBD", L"VideoBoxBDEx", L"CefControl",
                             L"VideoImage", L"VideoBox", L"VideoBoxEx", L"MyBox", L"MyTileBox", L"CachedShadowVBox",
                             L"VideoBoxQir", L"VideoBoxNew", L"VideoBoxTX"}) {
    // createControl hands back a raw pointer, so the unique_ptr frees each control at the end of
    // its pass.
    std::unique_ptr<ui::Control> control(createControl(tag));
    EXPECT_NE(control, nullptr) << tag;
  }
  // Matching is case-sensitive: "cefcontrol" and "Scrollbox" are refused although their other
  // spellings are accepted. Null for Label, Button and Box leaves those tags to the kit.
  for (const wchar_t* tag : {L"cefcontrol", L"Scrollbox", L"Label", L"Button", L"Box", L""}) {
    EXPECT_EQ(createControl(tag), nullptr) << tag;
  }
  std::unique_ptr<ui::Control> list(createControl(L"ScrollBox"));
  auto* box = dynamic_cast<ui::ScrollableBox*>(list.get());
  ASSERT_NE(box, nullptr);
  EXPECT_NE(dynamic_cast<ui::VLayout*>(box->GetLayout()), nullptr);
}

TEST(ControlFactory, SkinGetsProgramControlsAndTheKitsOwn) {
  const auto root = test_support::ownTempPath("kavo_factory_skin");
  std::filesystem::create_directories(root / "themes" / "default");
  std::ofstream(root / "themes" / "default" / "page.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Window><VBox><CefControl name=\"web\"/><Label name=\"title\" text=\"x\"/>"
         "<ScrollBox name=\"list\"/></VBox></Window>\n";
  ui::headless::UiThread ui;
  ui::headless::UseHeadlessBackend();
  // The headless backend is chosen before Startup, and page.xml is then found under themes/default
  // of this root.
  ui::GlobalManager::Startup(ui::Utf8ToWide(root.string() + "/"), createControl, false);
  std::unique_ptr<ui::Box> page(ui::GlobalManager::CreateBox(L"page.xml"));
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->FindSubControl(L"web"), nullptr);
  EXPECT_NE(dynamic_cast<ui::Label*>(page->FindSubControl(L"title")), nullptr);
  EXPECT_NE(dynamic_cast<ui::ScrollableBox*>(page->FindSubControl(L"list")), nullptr);
  ui::GlobalManager::Shutdown();
  std::filesystem::remove_all(root);
}

}  // namespace
