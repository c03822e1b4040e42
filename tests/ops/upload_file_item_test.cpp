// The tiles of the send-files dialog: which rows are listed, their icons, sizes and tick state.
#include <gtest/gtest.h>

#include "devices/http_image.h"
#include "upload_dialog_fixture.h"

namespace {

using UploadFileItem = UploadDialogTest;

Json::Value fileRow(int id, int type, const std::string& iconUrl, std::int64_t size = 10) {
  Json::Value row(Json::objectValue);
  row["fileId"] = id;
  row["fileName"] = "f" + std::to_string(id);
  row["fileSize"] = Json::Int64(size);
  row["fileType"] = type;
  // A row without an icon lacks the member altogether instead of carrying an empty string.
  if (!iconUrl.empty()) row["iconUrl"] = iconUrl;
  return row;
}

std::wstring iconOf(ui::UploadFileItem* tile) {
  auto* image = dynamic_cast<ui::HttpImage*>(tile->FindSubControl(L"image_file_type"));
  return image ? image->GetImageUrl() : L"<no HttpImage>";
}

// Types 1 and 2 share the package icon, 3 has the image icon and 4 the generic one. Row 6 is of
// type 3 but shows its own icon. Rows 5 and 7 get no tile, and an own icon does not change that
// for row 7, so the fifth tile is row 6.
TEST_F(UploadFileItem, RowsShowTheirIconByTypeUnlessTheyCarryTheirOwn) {
  const std::string icon = service_->origin() + "/files/icons/app.png";
  Json::Value rows(Json::arrayValue);
  rows.append(fileRow(1, 1, ""));
  rows.append(fileRow(2, 2, ""));
  rows.append(fileRow(3, 3, ""));
  rows.append(fileRow(4, 4, ""));
  rows.append(fileRow(5, 5, ""));
  rows.append(fileRow(6, 3, icon));
  rows.append(fileRow(7, 5, icon));
  seedFiles(rows);
  // The form's file list holds all seven rows, as this wait requires; type 5 is left out only when
  // the tiles are made.
  auto* form = openDialog(7);
  const auto all = tiles(form);
  ASSERT_EQ(all.size(), 5u);  // type 5 is not listed
  EXPECT_EQ(iconOf(all[0]), L"qv_icons/install_file_package.svg");
  EXPECT_EQ(iconOf(all[1]), L"qv_icons/install_file_package.svg");
  EXPECT_EQ(iconOf(all[2]), L"qv_icons/install_file_image.svg");
  EXPECT_EQ(iconOf(all[3]), L"qv_icons/install_file_generic.svg");
  EXPECT_EQ(iconOf(all[4]), ui::Utf8ToWide(icon));
  EXPECT_FALSE(form->FindControl(L"box_empty_state")->IsVisible());
  EXPECT_TRUE(form->FindControl(L"tilebox_file_list")->IsVisible());
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 0/20");
}

// The sizes sit on the edges of the units: 1023 is still plain bytes without decimals, 1024 is
// exactly 1.00 KB, 1024 × 1024 is 1.00 MB and 1024 × 1024 × 1024 is 1.00 GB.
TEST_F(UploadFileItem, SizesReadInTheirUnit) {
  Json::Value rows(Json::arrayValue);
  const std::int64_t sizes[] = {1023, 1024, 1048576, 1073741824};
  for (int i = 0; i < 4; ++i) rows.append(fileRow(i + 1, 4, "", sizes[i]));
  seedFiles(rows);
  auto* form = openDialog(4);
  std::vector<std::wstring> shownSizes;
  for (auto* tile : tiles(form)) {
    shownSizes.push_back(dynamic_cast<ui::Label*>(tile->FindSubControl(L"label_file_size"))->GetText());
  }
  EXPECT_EQ(shownSizes, (std::vector<std::wstring>{L"1023 B", L"1.00 KB", L"1.00 MB", L"1.00 GB"}));
  EXPECT_EQ(dynamic_cast<ui::Label*>(tiles(form)[0]->FindSubControl(L"label_file_name"))->GetText(), L"f1");
}

TEST_F(UploadFileItem, AnEmptyCloudSpaceShowsTheEmptyState) {
  // Nothing is seeded, so the reply holds no rows. The list and the empty state take each other's
  // place, hence both are checked.
  auto* form = openDialog(0);
  EXPECT_TRUE(form->FindControl(L"box_empty_state")->IsVisible());
  EXPECT_FALSE(form->FindControl(L"tilebox_file_list")->IsVisible());
}

// The tick lives in three places, the file record, the check box and the border colour, and the
// dialog's count goes with them. Each click must move them all together.
TEST_F(UploadFileItem, TickingFollowsTheRecordTheCheckBoxAndTheBorder) {
  seedFiles(2);
  auto* form = openDialog(2);
  auto* tile = tiles(form).front();
  auto* option = dynamic_cast<ui::CheckBox*>(tile->FindSubControl(L"option_select"));
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(tile->GetBorderColor(), L"qv_main_border");
  click(tile);
  EXPECT_TRUE(tile->file()->selected);
  EXPECT_TRUE(option->IsSelected());
  EXPECT_EQ(tile->GetBorderColor(), L"qv_main_primary");
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 1/20");
  // Were the click handled by both the check box and the tile, the two toggles would cancel out
  // and the file would stay ticked.
  click(option);  // the check box passes its clicks to the tile
  EXPECT_FALSE(tile->file()->selected);
  EXPECT_FALSE(option->IsSelected());
  EXPECT_EQ(tile->GetBorderColor(), L"qv_main_border");
  EXPECT_EQ(text(form, L"label_selected_file_count"), L"已选择 0/20");
}

}  // namespace
