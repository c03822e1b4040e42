/*
 * Changes phones in the local service and reads back what a real main window makes of them. The
 * change helpers go through the service's test routes over a client of their own, and
 * refreshAndWait then has the window fetch the list again. The lookup helpers lead from device id
 * to session, to card and to preview box, with null where a step has nothing. The base SetUp must
 * run first, as the client needs the service's port.
 */
#include "session_list_fixture.h"

#include "core/global_data.h"
#include "devices/pad_card_item.h"
#include "devices/tile_box_list.h"
#include "platform/kit/global_manager.h"
#include "video/video_box_bd.h"

namespace main_test {

void SessionListTest::SetUp() {
  BaiduTokenTest::SetUp();
  client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", service_->port());
  client_->set_ca_cert_path((service::certDir() / "ca.pem").string());
  client_->enable_server_certificate_verification(true);
}

void SessionListTest::TearDown() {
  client_.reset();
  BaiduTokenTest::TearDown();
}

// Waits out a refresh already under way before asking for another. Then both conditions are
// needed: the count says the service has had the request, the flag that the window has finished
// with it.
void SessionListTest::refreshAndWait() {
  const int before = count(api("/userEquipment/list"));
  ASSERT_TRUE(runUntil([&] { return !main_->isRefreshing(); }));
  main_->reqPadInfoAllList(false);
  ASSERT_TRUE(runUntil([&] { return count(api("/userEquipment/list")) > before && !main_->isRefreshing(); }));
}

std::shared_ptr<PadBase> SessionListTest::sessionOf(int id) {
  auto controls = GlobalData::instance().padControls();
  auto it = controls->find(id);
  return it == controls->end() ? nullptr : it->second;
}

PadCardItem* SessionListTest::cardOf(int id) {
  auto session = sessionOf(id);
  return session ? session->getPadCardItem() : nullptr;
}

namespace {
// A card is tested before the plain box case, so it counts once and its own children are not
// searched.
int cardsUnder(ui::Box* box) {
  int n = 0;
  for (ui::Control* item : box->items()) {
    if (dynamic_cast<PadCardItem*>(item)) {
      ++n;
    } else if (auto* inner = dynamic_cast<ui::Box*>(item)) {
      n += cardsUnder(inner);
    }
  }
  return n;
}
}  // namespace

// -1 tells a missing grid from an empty one, which gives 0.
int SessionListTest::gridCardCount() {
  auto* grid = dynamic_cast<ui::Box*>(main_->FindControl(L"tilebox_main"));
  return grid ? cardsUnder(grid) : -1;
}

// With id 201, {"cvmStatus":114} becomes {"equipmentId":201,"cvmStatus":114}. The text must open
// with a brace and hold at least one member, or the added comma is left dangling.
void SessionListTest::changePhone(int id, const std::string& membersJson) {
  std::string body = membersJson;
  body.insert(1, "\"equipmentId\":" + std::to_string(id) + ",");
  auto res = client_->Put("/_test/main/phone", body, "application/json");
  ASSERT_TRUE(res && res->status == 200) << body;
}

void SessionListTest::removePhone(int id) {
  auto res = client_->Delete("/_test/main/phone?equipmentId=" + std::to_string(id));
  ASSERT_TRUE(res && res->status == 200);
}

std::string SessionListTest::padCodeOf(int id) {
  auto pad = record(id);
  return pad ? pad->padCode : std::string();
}

// The code is read before the donor goes, and the donor goes before the code is given away, so the
// two phones do not hold it at once.
void SessionListTest::exchange(int id, int donorId, const std::string& supplierType) {
  const std::string code = padCodeOf(donorId);
  ASSERT_FALSE(code.empty());
  removePhone(donorId);
  std::string members = "{\"padCode\":\"" + code + "\"";
  if (!supplierType.empty()) members += ",\"supplierType\":\"" + supplierType + "\"";
  changePhone(id, members + "}");
}

StandInPhoneWindow* SessionListTest::openPhoneWindow(const wchar_t* className, int id) {
  auto* window = new StandInPhoneWindow(className, id);
  window->Create(nullptr, className, WS_POPUP, 0);
  return window;
}

ui::VideoBoxBD* SessionListTest::baiduBoxOf(int id) {
  PadCardItem* card = cardOf(id);
  if (!card) return nullptr;
  // A card gets its controls when it comes near the view, as a person scrolls to it.
  if (!card->isFilled()) {
    main_->ArrangeAll();
    if (auto* grid = dynamic_cast<ui::TileBoxList*>(main_->FindControl(L"tilebox_main"))) grid->EnsureVisible(card);
    if (!runUntil([card] { return card->isFilled(); })) return nullptr;
  }
  return dynamic_cast<ui::VideoBoxBD*>(card->getDisplayBox());
}

}  // namespace main_test
