// The browser's item list offscreen over the real prompt store module on SQLite: rows
// sorted by display name with their languages and status, the status column only when
// asked for, equal display names both shown, the new item's name skipping shown ones,
// selection by Name into the session, and the row lookups' errors.
#include "Components/PromptVault/Browser/ItemListView.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QHeaderView>

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

// Qt needs an application object before the first widget is built. Initialising a static sets it
// up before any test body runs; the value itself is not read, hence maybe_unused.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;

class ItemListViewTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        // The base has to run first, since the lines after it use the store and the vault_ it
        // provides.
        VaultCase::SetUp();
        session_.SetUser(Bstr(u"anna"));
        session_.SetService(Bstr(u"Greetings"));
        ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"anna"), 1033), S_OK);
    }
    // Reads by logical column, whatever the place on screen: column 2 is the status even though
    // the header shows it second.
    std::vector<std::string> Column(const ItemListView& list, int column) const
    {
        std::vector<std::string> out;
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            out.push_back(list.topLevelItem(row)->text(column).toStdString());
        return out;
    }
    BrowserSession session_;
};

using Texts = std::vector<std::string>;

TEST_F(ItemListViewTest, RowsAreSortedByDisplayNameWithLanguagesAndStatus)
{
    // Four versions make three items, because "alpha" has one of the system's and one of anna's.
    // Its row reads "Zulu" and not "Zulu DE", as anna's default language is 1033.
    Seed(u"anna", u"zeta", 1033, u"Alpha");
    Seed(u"System", u"alpha", 1033, u"Zulu");
    Seed(u"anna", u"alpha", 1031, u"Zulu DE");
    Seed(u"anna", u"twin", 1033, u"Alpha");
    ItemListView list(session_);
    list.Fill();
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(Column(list, 0), (Texts{"Alpha", "Alpha", "Zulu"}));
    EXPECT_EQ(Column(list, 1).back(), "German, English");
    EXPECT_EQ(Column(list, 2).back(), "Modified");
    EXPECT_EQ(list.header()->visualIndex(2), 1); // Name, Status, Languages
    const ListEntry* entry = nullptr;
    ASSERT_EQ(list.EntryAt(2, &entry), S_OK);
    EXPECT_EQ(entry->Name(), u"alpha");
    // The rows are 0 to 2, so -1 and 3 are the nearest indexes outside on either side.
    for (int bad : {-1, 3}) EXPECT_EQ(list.EntryAt(bad, &entry), E_FAIL);
    EXPECT_EQ(list.EntryAt(0, nullptr), E_POINTER);
}

TEST_F(ItemListViewTest, WithoutTheStatusColumnTwoColumnsShowNoStatus)
{
    Seed(u"anna", u"one", 1033, u"One");
    // Set before the list is built on the session. The languages stay at logical column 1 with or
    // without the status, so only the third column goes away.
    session_.enableStatusColumn = false;
    ItemListView list(session_);
    list.Fill();
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(Column(list, 1), (Texts{"English"}));
}

TEST_F(ItemListViewTest, TheNewItemsNameSkipsEveryShownOne)
{
    Seed(u"anna", u"a", 1033, u"New Item 1");
    Seed(u"anna", u"b", 1033, u"New Item 2");
    Seed(u"anna", u"c", 1033, u"New Item 4");
    ItemListView list(session_);
    // The store already holds "New Item 1", but the list is not filled yet. Names are compared
    // with the shown rows, not with the store, so the proposal is only as good as the last Fill.
    EXPECT_EQ(list.NextNewItemName(), "New Item 1");
    list.Fill();
    // The first gap is taken: 1 and 2 are shown, 3 is not, so the result is 3 and not 5, although
    // 4 is shown as well.
    EXPECT_EQ(list.NextNewItemName(), "New Item 3");
    EXPECT_TRUE(list.IsNameShown("New Item 4"));
    EXPECT_FALSE(list.IsNameShown("new item 4"));
}

TEST_F(ItemListViewTest, SelectionFollowsNamesBothWays)
{
    Seed(u"anna", u"welcome", 1033, u"Hello");
    Seed(u"anna", u"goodbye", 1033, u"Bye");
    session_.SetItemName(Bstr(u"welcome"));
    ItemListView list(session_);
    list.Refresh();
    ASSERT_TRUE(list.HasSelection());
    EXPECT_EQ(list.selectedItems().first()->text(0).toStdString(), "Hello");
    EXPECT_FALSE(list.SelectByItemName(u"Welcome")); // names are exact
    ASSERT_TRUE(list.SelectByItemName(u"goodbye"));
    list.TakeSelectedItemName();
    Bstr item;
    session_.GetItemName(&item);
    EXPECT_EQ(item.View(), u"goodbye");
    // Refresh takes the selection from the session again. No row has this Name, so the earlier
    // selection of "goodbye" must not survive.
    session_.SetItemName(Bstr(u"none"));
    list.Refresh();
    EXPECT_FALSE(list.HasSelection());
}

} // namespace
} // namespace KELvo::PromptBrowser
