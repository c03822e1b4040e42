// Every skin of the theme, built as the program builds it: each tag is the kit's or the
// program's, each include and file is there, and each image it names is found.
#include <gtest/gtest.h>

#include <string>

#include "platform/kit/global_manager.h"
#include "platform/kit/window.h"
#include "skin_images.h"
#include "skin_theme.h"

namespace {

TEST(SkinFiles, EverySkinBuildsWithKnownTagsOnly) {
  skins::Theme theme;
  for (const std::string& error : theme.startErrors()) ADD_FAILURE() << "global.xml: " << error;
  const auto files = skins::Theme::skinFiles();
  ASSERT_FALSE(files.empty()) << "no skins under " << skins::Theme::themeFolder();
  for (const std::string& skin : files) {
    const skins::BuiltSkin& built = theme.build(skin);
    EXPECT_NE(built.window, nullptr) << skin << ": no window could be built from it";
    // Unknown tags, missing includes and malformed files all log a kit error while building.
    for (const std::string& error : built.errors) ADD_FAILURE() << skin << ": " << error;
  }
}

TEST(SkinFiles, EveryImageASkinNamesIsFoundFromItsWindow) {
  skins::Theme theme;
  bool anyImage = false;
  for (const std::string& skin : skins::Theme::skinFiles()) {
    const skins::BuiltSkin& built = theme.build(skin);
    if (!built.window) continue;  // the build check names it
    for (const skins::ImageUse& use : skins::imageUses(skin, *built.window)) {
      if (use.image.empty()) continue;  // an empty image text clears the picture
      anyImage = true;
      EXPECT_TRUE(skins::imageLoads(use.image, *built.window))
          << skin << " line " << use.line << ": " << use.control << " " << use.attribute << "=\""
          << ui::WideToUtf8(use.image) << "\" names no picture the kit finds from the skin folder \""
          << ui::WideToUtf8(built.window->GetSkinFolderPath()) << "\" or the theme";
    }
  }
  // A walk that found nothing would pass whatever the skins name.
  EXPECT_TRUE(anyImage);
}

}  // namespace
