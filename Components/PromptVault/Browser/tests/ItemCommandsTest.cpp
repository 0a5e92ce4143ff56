// The item list's commands offscreen over the real prompt store on SQLite, with the
// scripted prompter answering boxes, sheets and menus: Delete's question and its rows, a
// refused deletion told and shown again, Play with one language, a menu of several sorted
// by name and two languages of one name, Play's messages, the sheet's title, New's name and
// Cancel, and the context menu's places, default item and greyed items.
#include "Components/PromptVault/Browser/ItemListView.h"

#include "Components/PromptVault/Browser/ItemPropertySheet.h"
#include "Components/PromptVault/Browser/tests/BrowserFixture.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

using Texts = std::vector<std::string>;
using Platform::Ui::MessageAnswer;
namespace Ui = Platform::Ui;

// The tests share one pattern: seed the store, call Open, queue replies in prompter_, run a
// command, then read back what prompter_ recorded and what the list and session hold. Replies have
// to be queued before the command, because the command gets its answer while it is still running.
class ItemCommandsTest : public Tests::BrowserCase {
protected:
    // The list filled, shown and the item's row selected.
    ItemListView& Open(std::u16string_view item = u"")
    {
        // The name goes into the session before the list is filled, so that Refresh finds the row
        // of that Name and selects it.
        session_.SetItemName(Bstr(item));
        // emplace destroys the view of an earlier Open and builds a new one in its place, so a
        // reference returned by that earlier call must not be used any more. The title test calls
        // Open once per case and takes the new reference each time.
        list_.emplace(session_);
        // A fixed size and a shown widget give the rows real rectangles. The context menu test
        // relies on them, and on free space below the last row.
        list_->resize(400, 300);
        list_->show();
        list_->Refresh();
        return *list_;
    }
    // An index past the end gives an empty string, so the helper can also be used in a failure
    // text when no box was shown.
    QString Message(std::size_t i) const { return i < prompter_.messages.size() ? prompter_.messages[i].text : QString(); }

    std::optional<ItemListView> list_;
};

TEST_F(ItemCommandsTest, DeleteAsksFirstAndANoOrANoSelectionChangesNothing)
{
    Seed(u"anna", u"mine", 1033, u"Mine");
    ItemListView& list = Open(u"mine");
    prompter_.answers = {MessageAnswer::No};
    EXPECT_FALSE(list.DeleteSelected());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const Testing::ShownMessage& asked = prompter_.messages[0];
    EXPECT_TRUE(asked.text.startsWith("Do you really want to delete selected item?\n\nWarning:\nMany prompts"));
    EXPECT_EQ(asked.caption, "Confirm Zuvud Uzodaruzev Item Delete");
    EXPECT_EQ(asked.icon, Ui::MessageIcon::Information);
    EXPECT_EQ(asked.buttons, Ui::MessageButtons::YesNo);
    // The second button of a Yes/No box is No, so pressing Enter without reading does not delete.
    EXPECT_EQ(asked.defaultButton, Ui::DefaultButton::Second);
    EXPECT_EQ(list.topLevelItemCount(), 1);

    // Yes is queued here and the result is still false: the question comes before the check of the
    // selection, so the count of boxes rises from 1 to 2 while the row stays.
    list.clearSelection();
    prompter_.answers = {MessageAnswer::Yes};
    EXPECT_FALSE(list.DeleteSelected());
    EXPECT_EQ(prompter_.messages.size(), 2u) << "asked before anything is looked at";
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_TRUE(Stored(u"anna", u"mine"));
}

TEST_F(ItemCommandsTest, DeletingARowSelectsTheNextOneAndTheLastLeavesItsName)
{
    Seed(u"anna", u"first", 1033, u"A first");
    Seed(u"anna", u"second", 1033, u"B second");
    ItemListView& list = Open(u"first");
    // One Yes for each of the two deletions below; the final count of two boxes shows that neither
    // deletion told anything more.
    prompter_.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    EXPECT_TRUE(list.DeleteSelected());
    EXPECT_FALSE(Stored(u"anna", u"first"));
    EXPECT_EQ(Column(list, 0), (Texts{"B second"}));
    // The selection and the session's name have to move together. After "A first" is gone the row
    // "B second" is selected and the session holds "second", which lets the next DeleteSelected
    // run without a new selection.
    ASSERT_TRUE(list.HasSelection());
    EXPECT_EQ(ItemName(), "second");

    EXPECT_TRUE(list.DeleteSelected());
    EXPECT_FALSE(Stored(u"anna", u"second"));
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_FALSE(list.HasSelection());
    EXPECT_EQ(ItemName(), "second") << "the last row leaves the deleted item's name";
    EXPECT_EQ(prompter_.messages.size(), 2u);
}

TEST_F(ItemCommandsTest, ARefusedDeletionIsToldAndTheRowComesBack)
{
    // A one-character Name is refused by the session without touching the store.
    Seed(u"anna", u"x", 1033, u"Short name");
    Seed(u"System", u"shipped", 1033, u"Shipped");
    ItemListView& list = Open(u"x");
    prompter_.answers = {MessageAnswer::Yes};
    EXPECT_FALSE(list.DeleteSelected());
    // Box 0 is the question and box 1 the refusal, so the failure is looked up at index 1.
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_EQ(Message(1), "The item could not be deleted from the Zuvud Uzodaruzev.");
    EXPECT_EQ(prompter_.messages[1].icon, Ui::MessageIcon::Exclamation);
    // The list still has both rows, sorted by display name: "Shipped" comes before "Short name",
    // because "i" sorts before "o". The row that was refused is therefore the second one, and it
    // has to be selected again.
    EXPECT_EQ(Column(list, 0), (Texts{"Shipped", "Short name"}));
    ASSERT_TRUE(list.HasSelection());
    EXPECT_EQ(list.selectedItems().first()->text(0), "Short name");
    EXPECT_TRUE(Stored(u"anna", u"x"));

    // A system version is not the user's to delete: nothing is done after the question.
    ASSERT_TRUE(list.SelectByItemName(u"shipped"));
    prompter_.answers = {MessageAnswer::Yes};
    EXPECT_FALSE(list.DeleteSelected());
    // Only the question is added, taking the count from 2 to 3. Unlike the refusal above, this
    // case shows no failure box.
    EXPECT_EQ(prompter_.messages.size(), 3u);
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

TEST_F(ItemCommandsTest, OneLanguagePlaysAtOnceAndSeveralAreOfferedByName)
{
    // The last argument gives the version its sound. Each version here has one, so a false result
    // or a message below cannot come from a missing file.
    Seed(u"anna", u"one", 1033, u"One", &tone_);
    Seed(u"anna", u"many", 1049, u"Many", &tone_);
    Seed(u"anna", u"many", 1033, u"Many", &tone_);
    Seed(u"anna", u"many", 1031, u"Many", &tone_);
    ItemListView& list = Open(u"one");
    EXPECT_TRUE(list.PlaySelected(QPoint(10, 20)));
    EXPECT_TRUE(prompter_.menus.empty());
    EXPECT_TRUE(prompter_.messages.empty());

    ASSERT_TRUE(list.SelectByItemName(u"many"));
    // SelectByItemName moves the selection in the list; TakeSelectedItemName then carries the Name
    // of the selected row into the session.
    list.TakeSelectedItemName();
    EXPECT_FALSE(list.PlaySelected(QPoint(10, 20))) << "dismissed";
    ASSERT_EQ(prompter_.menus.size(), 1u);
    std::vector<QString> offered;
    for (const auto& item : prompter_.menus[0].items) offered.push_back(item.text);
    // The order is by language name. By LANGID it would be German (1031), English (1033), Russian
    // (1049), and by seeding Russian would come first, so neither of those orders passes.
    EXPECT_EQ(offered, (std::vector<QString>{"English", "German", "Russian"}));
    EXPECT_EQ(prompter_.menus[0].at, QPoint(10, 20));

    // The scripted choice is matched by the item's text, so it does not depend on the place of the
    // item in the menu.
    prompter_.menuChoices = {"Russian"};
    EXPECT_TRUE(list.PlaySelected(QPoint(10, 20)));
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ItemCommandsTest, TwoLanguagesOfOneNameOfferTheLowerOne)
{
    // Portuguese of Brazil has the sound; that of Portugal has none and would say so.
    Seed(u"anna", u"pt", 1046, u"Ola", &tone_);
    Seed(u"anna", u"pt", 2070, u"Ola");
    Seed(u"anna", u"pt", 1033, u"Hello", &tone_);
    ItemListView& list = Open(u"pt");
    prompter_.menuChoices = {"Portuguese"};
    EXPECT_TRUE(list.PlaySelected(QPoint()));
    ASSERT_EQ(prompter_.menus.size(), 1u);
    // Three versions give two items. 1046 is 0x0416 and 2070 is 0x0816: both have the primary
    // language 0x16 and differ only in the sublanguage, so they share the name "Portuguese" and
    // appear once.
    ASSERT_EQ(prompter_.menus[0].items.size(), 2u);
    EXPECT_EQ(prompter_.menus[0].items[0].text, "English");
    EXPECT_EQ(prompter_.menus[0].items[1].text, "Portuguese");
    EXPECT_TRUE(prompter_.messages.empty()) << Message(0).toStdString();
}

TEST_F(ItemCommandsTest, PlaySaysWhatFailedAndNothingWithoutADevice)
{
    // A sound of no bytes differs from no sound at all: "empty" has a file with nothing in it,
    // while "nofile" is seeded without one. Each leads to its own message.
    const std::string empty;
    Seed(u"anna", u"nofile", 1033, u"No file");
    Seed(u"anna", u"empty", 1033, u"Empty", &empty);
    const struct {
        const char16_t* item;
        const char* text;
    } cases[] = {
        {u"nofile", "Unable to play. File doesn't exists."},
        {u"empty", "Unable to play this file. It is corrupted or empty."},
    };
    ItemListView& list = Open();
    for (const auto& c : cases) {
        // Cleared for each case, so that the count of one and Message(0) belong to this case
        // alone.
        prompter_.messages.clear();
        ASSERT_TRUE(list.SelectByItemName(c.item));
        list.TakeSelectedItemName();
        EXPECT_FALSE(list.PlayLanguage(1033));
        ASSERT_EQ(prompter_.messages.size(), 1u) << c.text;
        EXPECT_EQ(Message(0), c.text);
        EXPECT_EQ(prompter_.messages[0].caption, "Razad Iduzizadod Eruzeri");
        EXPECT_EQ(prompter_.messages[0].icon, Ui::MessageIcon::Exclamation);
    }
    prompter_.messages.clear();
    // The item selected last still has the empty sound that raised a box a moment ago. With no
    // audio output the same call returns false without a word, so the device is looked at before
    // any complaint about the file.
    prompter_.audioOutput = false;
    EXPECT_FALSE(list.CanPlay());
    EXPECT_FALSE(list.PlayLanguage(1033));
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ItemCommandsTest, TheSheetsTitleCutsADisplayNameLongerThan48)
{
    // 48 characters are the longest name shown whole. With 49 the first 48 are kept and "..." is
    // added, so the cut title is longer than the uncut one.
    const std::u16string name48(48, u'n');
    const struct {
        std::u16string shown;
        std::string title;
    } cases[] = {
        {name48, std::string(48, 'n') + " Properties"},
        {name48 + u"X", std::string(48, 'n') + "... Properties"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets an item of its own, "item0" and then "item1", since both stay in the
        // store until the test ends.
        const std::u16string item = u"item" + std::u16string(1, char16_t(u'0' + i++));
        Seed(u"anna", item, 1033, c.shown);
        ItemListView& list = Open(item);
        prompter_.dialogTitles.clear();
        // No dialog handler is queued, so the sheet ends as Rejected; its title is recorded all
        // the same.
        EXPECT_EQ(list.ShowProperties(), QDialog::Rejected);
        ASSERT_EQ(prompter_.dialogTitles.size(), 1u);
        EXPECT_EQ(prompter_.dialogTitles[0].toStdString(), c.title);
    }
}

TEST_F(ItemCommandsTest, NewProposesTheNextFreeNameUnderAFreshGuid)
{
    Seed(u"anna", u"a", 1033, u"New Item 1");
    Seed(u"anna", u"b", 1033, u"New Item 2");
    ItemListView& list = Open(u"a");
    QString proposed;
    // The handler runs while the sheet is open and ends it with reject, as Cancel does. The
    // proposed name is copied out there, because it is read only after NewItem has returned.
    prompter_.dialogs.push_back([&](QDialog& d) {
        proposed = static_cast<PromptEditing::CItemPropertySheet&>(d).GeneralPage()->NameBox()->text();
        d.reject();
    });
    list.NewItem();
    EXPECT_EQ(proposed, "New Item 3");
    EXPECT_EQ(list.topLevelItemCount(), 2) << "Cancel leaves the list";
    EXPECT_EQ(ItemName(), "a");

    // Named anew and kept without a sound.
    prompter_.dialogs.push_back([](QDialog& d) {
        auto& sheet = static_cast<PromptEditing::CItemPropertySheet&>(d);
        QLineEdit* box = sheet.GeneralPage()->NameBox();
        box->setText("Fresh prompt");
        // QLineEdit::setText emits textChanged but not textEdited, so the signal that stands for
        // typing has to be sent by hand.
        emit box->textEdited(box->text()); // as typed
        EXPECT_TRUE(sheet.Ok());
    });
    prompter_.answers = {MessageAnswer::Yes};
    list.NewItem();
    ASSERT_EQ(prompter_.messages.size(), 1u) << "the missing sound, asked about and kept";
    EXPECT_EQ(Column(list, 0), (Texts{"Fresh prompt", "New Item 1", "New Item 2"}));
    // Braces, upper case hexadecimal digits and hyphens: 32 digits, 4 hyphens and 2 braces make 38
    // characters. The expression is anchored at both ends, so nothing may stand around the GUID.
    const QRegularExpression guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    EXPECT_TRUE(guid.match(QString::fromStdString(ItemName())).hasMatch()) << ItemName();
    ASSERT_TRUE(list.HasSelection());
    EXPECT_EQ(list.selectedItems().first()->text(0), "Fresh prompt");
    EXPECT_NE(ItemListView::MakeGuidName(), ItemListView::MakeGuidName());
}

TEST_F(ItemCommandsTest, TheContextMenuOpensOnRowsOnlyWithItsDefaultAndGreyedItems)
{
    Seed(u"anna", u"mine", 1033, u"Mine");
    Seed(u"System", u"shipped", 1033, u"Shipped");
    ItemListView& list = Open(u"mine");
    // The event goes to the viewport, where a Qt item view receives mouse events, and its position
    // is in viewport coordinates. sendEvent returns after the event has been handled, so the menu
    // is already recorded when the lambda ends.
    auto mouse = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.viewport(), &event);
    };
    const QRect firstRow = list.visualItemRect(list.topLevelItem(0));
    // The two rows lie at the top of the 300 pixel high list, so a point 5 pixels above the bottom
    // edge hits no row.
    mouse(QPoint(5, list.viewport()->height() - 5));
    EXPECT_TRUE(prompter_.menus.empty()) << "below the rows";
    mouse(firstRow.center());
    ASSERT_EQ(prompter_.menus.size(), 1u);

    struct Item {
        std::string text;
        bool enabled, isDefault;
        bool operator==(const Item&) const = default;
    };
    // Reads the menu opened last, so it has to be called after the menu in question and before the
    // next one.
    auto items = [&] {
        std::vector<Item> out;
        for (const auto& i : prompter_.menus.back().items) out.push_back({i.text.toStdString(), i.enabled, i.isDefault});
        return out;
    };
    EXPECT_EQ(items(), (std::vector<Item>{{"&Select", true, true}, {"&Delete", true, false}, {"&Properties", true, false}}));

    // From the keyboard: at the selected row, 8 pixels into it.
    session_.enableSelectButton = false;
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), list.viewport()->mapToGlobal(QPoint()));
    QApplication::sendEvent(list.viewport(), &key);
    ASSERT_EQ(prompter_.menus.size(), 2u);
    EXPECT_EQ(prompter_.menus[1].at, list.viewport()->mapToGlobal(firstRow.topLeft() + QPoint(8, 8)));
    // With the select button disabled "&Select" is greyed and the default passes to "&Properties",
    // so the default is not left on a greyed item here.
    EXPECT_EQ(items(), (std::vector<Item>{{"&Select", false, false}, {"&Delete", true, false}, {"&Properties", true, true}}));

    session_.playing = true;
    // The point (-1, -1) asks for the keyboard's placing at the selected row. While a prompt plays
    // all three items are greyed, yet "&Properties" keeps the default mark.
    list.ShowContextMenu(QPoint(-1, -1));
    EXPECT_EQ(items(), (std::vector<Item>{{"&Select", false, false}, {"&Delete", false, false}, {"&Properties", false, true}}));
    session_.playing = false;

    ASSERT_TRUE(list.SelectByItemName(u"shipped"));
    list.ShowContextMenu(QPoint(-1, -1));
    EXPECT_FALSE(items()[1].enabled) << "a system version is not deletable";
    list.clearSelection();
    list.ShowContextMenu(QPoint(-1, -1));
    // The four menus are those of the mouse, the key, the playing state and the system version.
    // The call just made without a selection adds none.
    EXPECT_EQ(prompter_.menus.size(), 4u) << "no menu from the keyboard without a selection";

    // Chosen items run the commands: Select reaches the owner, Delete asks.
    ASSERT_TRUE(list.SelectByItemName(u"mine"));
    session_.enableSelectButton = true;
    int selected = 0;
    list.onSelect = [&] { ++selected; };
    // One choice for each of the two menus opened below, taken in this order.
    prompter_.menuChoices = {"&Select", "&Delete"};
    list.ShowContextMenu(QPoint(-1, -1));
    EXPECT_EQ(selected, 1);
    prompter_.answers = {MessageAnswer::No};
    list.ShowContextMenu(QPoint(-1, -1));
    // No earlier step of this test shows a box, so the only message is Delete's question, answered
    // No.
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].caption, "Confirm Zuvud Uzodaruzev Item Delete");
}

} // namespace
} // namespace KELvo::PromptBrowser
