// The clipboard board: the shared history newest first, locking, deleting and clearing, and the
// three pastes: a history entry, the edit text at once, and the edit text line by line into the
// ticked phones in list order.
#include "core/event_bus.h"
#include "core/global_data.h"
#include "core/storage_manager.h"
#include "phone/board_form.h"
#include "phone/pad_form_base.h"
#include "phone_fixture.h"
#include "platform/kit/label.h"
#include "platform/kit/rich_edit.h"
#include "platform/kit/scroll_box.h"

namespace phone_test {
namespace {

// A phone window that keeps what the board asks it to type.
class BoardOwner : public PadFormBase {
 public:
  std::wstring GetSkinFolder() override { return L"kavo"; }
  std::wstring GetSkinFile() override { return L"toolbar_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"BoardOwner"; }
  std::string getPadCode() override { return padCode; }
  // Text for the owner's own phone lands in typed; text sent to a named phone lands in addressed,
  // phone first. The tests tell the kinds of paste apart by which list was filled.
  void sendInputText(const std::string& text) override { typed.push_back(text); }
  void sendInputText(const std::string& text, const std::string& podId) override {
    addressed.emplace_back(podId, text);
  }

  // The tests that run outside sync add a phone with this same code, which is how the board finds
  // its entry.
  std::string padCode = "BP0000001";
  std::vector<std::string> typed;
  std::vector<std::pair<std::string, std::string>> addressed;
};

class BoardFormTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // The history and the stored settings are shared by the whole process, so leftovers of an
    // earlier test would show up as extra rows or a hidden description.
    GlobalData::instance().clipboardHistory().clear();
    StorageManager::instance().deleteKey("board_desc_show");
    owner_ = new BoardOwner();
    ASSERT_TRUE(owner_->Create(nullptr, L"owner", WS_POPUP, 0));
    owner_->SetPos({200, 100, 600, 800}, false, SWP_NOZORDER);
    owner_->ShowWindow(true, true);
  }
  void TearDown() override {
    GlobalData::instance().clipboardHistory().clear();
    PhoneTest::TearDown();
  }

  // The newest entry goes to the back, while the board shows it first. No event is posted, so a
  // board that is already open does not learn of the copy from this call.
  static void copy(const std::string& text, bool locked = false) {
    auto entry = std::make_shared<RecordInfo>();
    entry->text = text;
    entry->locked = locked;
    GlobalData::instance().clipboardHistory().push_back(entry);
  }
  BoardForm* open() {
    BoardForm* board = BoardForm::open(owner_);
    // Lets posted work finish, so that callers see the filled board.
    ui_->RunUntilIdle();
    return board;
  }
  static std::vector<std::wstring> rows(BoardForm* board) {
    std::vector<std::wstring> out;
    auto* list = ui::findControl<ui::ListBox>(board, L"history_list");
    // A missing list gives an empty result instead of a crash, and items that are not BoardItem
    // rows are passed over.
    for (int i = 0; list && i < list->GetCount(); ++i) {
      if (auto* row = dynamic_cast<BoardItem*>(list->GetItemAt(static_cast<std::size_t>(i)))) out.push_back(row->text());
    }
    return out;
  }
  static BoardItem* row(BoardForm* board, int index) {
    auto* list = ui::findControl<ui::ListBox>(board, L"history_list");
    return list ? dynamic_cast<BoardItem*>(list->GetItemAt(static_cast<std::size_t>(index))) : nullptr;
  }
  static std::wstring label(BoardForm* board, const wchar_t* name) {
    auto* l = ui::findControl<ui::Label>(board, name);
    // "(none)" tells a missing label from an empty one.
    return l ? l->GetText() : L"(none)";
  }
  // Phones of the list, ticked or not, in the shown order.
  void addPhones(const std::vector<std::pair<std::string, bool>>& phones) {
    GlobalData& data = GlobalData::instance();
    auto tables = data.devices();
    // Only the phones added here are shown. The ids count up from 501 in the order given, so the
    // second phone is 502; a second call would start at 501 again and replace the entries.
    data.shownPadIds().clear();
    int id = 500;
    for (const auto& [code, ticked] : phones) {
      auto pad = std::make_shared<PadInfo>();
      pad->equipmentId = ++id;
      pad->padCode = code;
      pad->selected = ticked;
      tables->padInfos[id] = pad;
      tables->padCodeToId[code] = id;
      tables->allPadIds.push_back(id);
      data.shownPadIds().push_back(id);
    }
  }

  BoardOwner* owner_ = nullptr;
};

TEST_F(BoardFormTest, PasteInOrderSendsOneLinePerTickedPhone) {
  addPhones({{"P1", true}, {"P2", false}, {"P3", true}, {"P4", true}});
  // With sync running the board addresses the ticked phones of the list; without it, only the
  // owner's phone.
  GlobalData::instance().viewState()->syncRunning = 1;
  BoardForm* board = open();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->padCodeList(), (std::vector<std::string>{"P1", "P3", "P4"}));
  EXPECT_EQ(label(board, L"label_device_count"), L"3");
  auto* edit = ui::findControl<ui::RichEdit>(board, L"richedit_paste");
  ASSERT_NE(edit, nullptr);
  edit->SetText(L"first\n\nsecond\nthird\nfourth");
  // The blank line is not counted, which leaves four lines for three phones: "fourth" has no phone
  // and is not sent.
  EXPECT_EQ(label(board, L"label_paste_count"), L"4");
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_pad_show")));
  ui_->RunUntilIdle();
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_paste_batch_order")));
  EXPECT_EQ(owner_->addressed, (std::vector<std::pair<std::string, std::string>>{
                                   {"P1", "first"}, {"P3", "second"}, {"P4", "third"}}));
  // Nothing was selected in the edit box, so its text stays.
  EXPECT_EQ(edit->GetText(), L"first\n\nsecond\nthird\nfourth");
}

TEST_F(BoardFormTest, APhoneUntickedAfterOpeningIsSkippedWithoutUsingALine) {
  addPhones({{"P1", true}, {"P2", true}, {"P3", true}});
  GlobalData::instance().viewState()->syncRunning = 1;
  BoardForm* board = open();
  // 502 is P2. The ticks are read again when pasting, so P2 is passed over and its line "b" goes
  // on to P3.
  GlobalData::instance().devices()->padInfos[502]->selected = false;
  ui::findControl<ui::RichEdit>(board, L"richedit_paste")->SetText(L"a\rb");
  board->pasteInOrder();
  EXPECT_EQ(owner_->addressed, (std::vector<std::pair<std::string, std::string>>{{"P1", "a"}, {"P3", "b"}}));
}

TEST_F(BoardFormTest, OutsideSyncOnlyTheOwnersPhoneAndOnlyWhenTicked) {
  addPhones({{"BP0000001", false}});
  BoardForm* board = open();
  // The owner's phone is counted although it is not ticked; the tick matters only when pasting.
  EXPECT_EQ(label(board, L"label_device_count"), L"1");
  ui::findControl<ui::RichEdit>(board, L"richedit_paste")->SetText(L"line");
  board->pasteInOrder();
  EXPECT_TRUE(owner_->addressed.empty());
  // The board stays open and its text is unchanged, so the tick alone makes the second paste go
  // through.
  GlobalData::instance().devices()->padInfos[501]->selected = true;
  board->pasteInOrder();
  EXPECT_EQ(owner_->addressed, (std::vector<std::pair<std::string, std::string>>{{"BP0000001", "line"}}));
}

TEST_F(BoardFormTest, PasteWithoutSelectionTakesTheNewestAndSelectsIt) {
  copy("old");
  copy("new");
  BoardForm* board = open();
  EXPECT_EQ(rows(board), (std::vector<std::wstring>{L"new", L"old"}));
  // Nothing is selected yet, so the paste falls back to row 0, the newest entry, and leaves it
  // selected.
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_paste")));
  EXPECT_EQ(owner_->typed, std::vector<std::string>{"new"});
  EXPECT_EQ(board->currentText(), L"new");
  // The delete button shows on the selected row only; it disappears from row 0 once row 1 is
  // selected below.
  EXPECT_TRUE(row(board, 0)->FindSubControl(L"btn_delete")->IsVisible());

  board->selectHistoryItem(1);
  board->pasteToCurrent();
  EXPECT_EQ(owner_->typed, (std::vector<std::string>{"new", "old"}));
  EXPECT_FALSE(row(board, 0)->FindSubControl(L"btn_delete")->IsVisible());
}

TEST_F(BoardFormTest, AnEmptyHistoryOrEditPastesNothing) {
  BoardForm* board = open();
  // All three pastes run with no history and no edit text; none may send even an empty string.
  board->pasteToCurrent();
  board->pasteBatch();
  board->pasteInOrder();
  EXPECT_TRUE(owner_->typed.empty());
  EXPECT_TRUE(owner_->addressed.empty());
}

TEST_F(BoardFormTest, PasteBatchTypesTheWholeTextAndClearsOnlyTheSelection) {
  BoardForm* board = open();
  auto* edit = ui::findControl<ui::RichEdit>(board, L"richedit_paste");
  edit->SetText(L"one\ntwo");
  // Characters 0 to 4 are "one" and its line break. The selection does not limit what is sent,
  // only what is removed afterwards, so "two" remains.
  edit->SetSel(0, 4);
  board->pasteBatch();
  EXPECT_EQ(owner_->typed, std::vector<std::string>{"one\ntwo"});
  EXPECT_EQ(edit->GetText(), L"two");
}

TEST_F(BoardFormTest, ANewCopyRebuildsTheListAndClearsTheSelection) {
  copy("first");
  BoardForm* board = open();
  board->selectHistoryItem(0);
  copy("second");
  // The event is what makes the open board rebuild its rows from the shared history. The old
  // selection is dropped with the rows, or its index 0 would now mean "second".
  EventBus<std::wstring>::instance().post("EVENT_CLIPBOARD_ADD", std::wstring(L"second"));
  ui_->RunUntilIdle();
  EXPECT_EQ(rows(board), (std::vector<std::wstring>{L"second", L"first"}));
  EXPECT_TRUE(board->currentText().empty());
}

TEST_F(BoardFormTest, LockedEntriesSurviveClearAndRefuseDeletion) {
  copy("keep", true);
  copy("drop");
  BoardForm* board = open();
  // "keep" was copied first and so stands below "drop", in row 1.
  EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(row(board, 1)->FindSubControl(L"chk_lock"))->IsSelected());

  // Returns true even though the deletion is refused; the refusal shows in the notice and in the
  // history, still 2 entries long.
  ASSERT_TRUE(row(board, 1)->onDelete());
  ui_->RunUntilIdle();
  EXPECT_TRUE(hasNotice(L"请取消锁定后再试"));
  EXPECT_EQ(GlobalData::instance().clipboardHistory().size(), 2u);
  // The notice is answered before the test goes on to the board's own buttons.
  ASSERT_TRUE(answerBox(0));
  ui_->RunUntilIdle();

  // Clearing takes "drop" and leaves the locked entry, which moves up to row 0.
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_clear")));
  EXPECT_EQ(rows(board), std::vector<std::wstring>{L"keep"});

  // Unlocking through the row changes the shared entry at once.
  auto* lock = dynamic_cast<ui::CheckBox*>(row(board, 0)->FindSubControl(L"chk_lock"));
  ASSERT_TRUE(ui::headless::Click(lock));
  // The row and the history hold the same RecordInfo, so the unlocked state is there without
  // saving, and the deletion below is no longer refused.
  EXPECT_FALSE(GlobalData::instance().clipboardHistory()[0]->locked);
  board->selectHistoryItem(0);
  ASSERT_TRUE(ui::headless::Click(row(board, 0)->FindSubControl(L"btn_delete")));
  EXPECT_TRUE(GlobalData::instance().clipboardHistory().empty());
  EXPECT_TRUE(rows(board).empty());
  EXPECT_TRUE(board->currentText().empty());
}

TEST_F(BoardFormTest, DevicePaneWidensAndNarrowsAndTheDescriptionHidesForGood) {
  BoardForm* board = open();
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_pad_show")));
  // The pane changes the width only, from 320 to 673 and back; the height stays at 458.
  EXPECT_EQ(board->GetPos().GetWidth(), 673);
  EXPECT_EQ(board->GetPos().GetHeight(), 458);
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_pad_hide")));
  EXPECT_EQ(board->GetPos().GetWidth(), 320);
  EXPECT_EQ(board->GetPos().GetHeight(), 458);

  EXPECT_TRUE(board->FindControl(L"box_desc")->IsVisible());
  ASSERT_TRUE(ui::headless::Click(board->FindControl(L"btn_hide")));
  EXPECT_FALSE(board->FindControl(L"box_desc")->IsVisible());
  // The fallback passed is true, so false can only come from the stored setting. The second board
  // reads it when it opens.
  EXPECT_FALSE(StorageManager::instance().getBool("board_desc_show", true));
  BoardForm* second = open();
  EXPECT_FALSE(second->FindControl(L"box_desc")->IsVisible());
}

TEST_F(BoardFormTest, ASecondBoardOpensAndTheRegistryKeepsTheLatest) {
  BoardForm* first = open();
  BoardForm* second = open();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->IsWindowVisible());
  // Both boards are filed under the same class name and id, so opening the second replaces the
  // first in the registry while the first window stays on screen.
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BoardForm", L"BoardForm"), second);
  // Closing the older board leaves the newer one filed.
  first->DestroyWindow();
  ui_->RunUntilIdle();
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BoardForm", L"BoardForm"), second);
}

TEST_F(BoardFormTest, BoardsEndWithTheirPhoneWindow) {
  open();
  // The boards are not closed one by one: they have to go with their owner, both from the registry
  // and from the toolkit's list of top windows. The fixture's TearDown does not use owner_, so it
  // may be destroyed here.
  owner_->DestroyWindow();
  ui_->RunUntilIdle();
  EXPECT_EQ(nim_comp::WindowsManager::GetInstance()->GetWindow(L"BoardForm", L"BoardForm"), nullptr);
  EXPECT_EQ(ui::Window::FindTopWindow(L"BoardForm", L"BoardForm"), nullptr);
}

TEST(BoardFormLines, ParagraphBreaksSplitAndEmptyPiecesDrop) {
  // lines() is called without a board, so this test needs no window. The doubled break would give
  // an empty piece between "a" and "b", which is dropped.
  EXPECT_EQ(BoardForm::lines("a\r\rb\rc"), (std::vector<std::string>{"a", "b", "c"}));
  // A Windows line break counts as one split, and the break at the end adds no empty last line.
  EXPECT_EQ(BoardForm::lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(BoardForm::lines("").empty());
  EXPECT_TRUE(BoardForm::lines("\r\r").empty());
}

}  // namespace
}  // namespace phone_test
