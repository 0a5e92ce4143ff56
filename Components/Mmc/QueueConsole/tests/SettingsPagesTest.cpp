// The general-settings sheet of the root in the console host, over the stand-in facade: the
// General page's values (the integration window's event compared exactly, the timeout outside
// its spin as 5), a status list written only when its page was opened, the Statuses and
// Blocking Statuses lists, and a refused save that keeps the page modified.
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/tests/SnapinFixture.h"
#include "Platform/Ui/PropertySheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace KELvo::QueueConsole {
namespace {

// Each case opens the root's property sheet, works its controls and applies, then checks the
// changes the portal received. Two cases compare the whole document with one built by editing a
// CSettingsPageData directly over the same configuration, so the sheet and its data object have to
// agree. Controls are looked up on the active page only, so a page must be activated before its
// controls are used.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::Edited;

const Testing::ConsoleDriver::Path kRoot = {u"Call Center Administration"};

// The configuration's own property replaced.
std::u16string WithSetting(std::u16string configuration, std::u16string_view name, std::u16string_view item)
{
    // The setting must stand as exactly this Empty element after the first NRID. If it does not,
    // Edited returns the text unchanged and reports nothing.
    return Edited(std::move(configuration), u"NRID", u"<Empty Name=\"" + std::u16string(name) + u"\">0</Empty>", item);
}

class SettingsPages : public QueueConsoleTesting::SnapinFixture {
protected:
    // Row -1 opens the sheet of the node itself and not of a row in its result pane. The result is
    // null when any step on the way fails, so callers assert it.
    Ui::CPropertySheet* Open(std::u16string configuration = DataFile("configuration.xml"))
    {
        return OpenSheet(console, std::move(configuration), kRoot, -1);
    }
    static std::u16string Expected(const std::u16string& configuration, const std::function<void(CSettingsPageData&)>& edit)
    {
        // Runs over a model and portal of its own, so nothing is added to the changes under test.
        // Only the general part is loaded beforehand; an edit that concerns the status lists must
        // load them itself.
        return QueueConsoleTesting::ChangeSentBy<CSettingsPageData>(configuration, edit);
    }
};

TEST_F(SettingsPages, TheGeneralPageComparesTheEventExactlyAndShowsTimeoutsOutsideTheSpinAsFive)
{
    // Pairs stored values with what the page shows and writes back. For example "connected" with
    // timeout 1 selects the other radio button, shows 5 and is saved as an empty event with
    // timeout 5.
    struct Case {
        const char* what;
        std::u16string event, timeout;
        bool afterConnection;
        const char* shownTimeout;
        const char16_t* storedEvent;
    };
    const Case cases[] = {
        {"lower case", u"connected", u"1", false, "5", u""},
        {"exact", u"Connected", u"0", true, "5", u"Connected"},
        {"in range", u"", u"30", false, "30", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string configuration = WithSetting(DataFile("configuration.xml"), u"PopupURLEvent",
                                                   u"<String Name=\"PopupURLEvent\">" + c.event + u"</String>");
        configuration = WithSetting(configuration, u"AgentNoAnswerTimeout",
                                    u"<Int Name=\"AgentNoAnswerTimeout\">" + c.timeout + u"</Int>");
        // A host of its own for each round, so that every sheet opens on a newly added snap-in.
        // The portal is shared, but OpenSheet clears its changes, which keeps the count below at
        // 1.
        Ui::CConsoleHost caseHost;
        Testing::ConsoleDriver caseConsole{caseHost};
        Ui::CPropertySheet* sheet = OpenSheet(caseConsole, configuration, kRoot, -1);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->Tabs()->tabText(0), "General");
        EXPECT_EQ(sheet->Tabs()->tabText(1), "Statuses");
        EXPECT_EQ(sheet->Tabs()->tabText(2), "Blocking Statuses");
        EXPECT_EQ(Control<QLineEdit>(sheet, "1035")->text(), "General settings");
        EXPECT_EQ(Control<QRadioButton>(sheet, "206")->isChecked(), c.afterConnection);
        EXPECT_EQ(Control<QRadioButton>(sheet, "205")->isChecked(), !c.afterConnection);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->text(), c.shownTimeout);

        // Any change stores what the page shows; neither status list is written.
        Control<QLineEdit>(sheet, "1011")->setText("600");
        ASSERT_TRUE(sheet->Apply());
        ASSERT_EQ(portal->changes.size(), 1u);
        const std::u16string expected = Expected(configuration, [&c](CSettingsPageData& data) {
            data.queueOutgoingNumber = u"600";
            // Taken from the shown text and not from the stored value: a timeout the user never
            // touched is still saved as 5 when 0 or 1 was stored.
            data.agentNoAnswerTimeout = ReadUnsigned(Utf8ToUtf16(c.shownTimeout));
            data.popupEvent = c.storedEvent;
        });
        EXPECT_EQ(portal->changes[0], expected);
        EXPECT_EQ(portal->changes[0].find(u"agent_buttons"), std::u16string::npos);
        EXPECT_EQ(portal->changes[0].find(u"supervisor_statuses"), std::u16string::npos);
        Testing::ConsoleDriver::Settle();
        sheet->Cancel();
        caseHost.Close();
    }
}

TEST_F(SettingsPages, StatusListsAreEditedAndAListOpenedIsWrittenWithTheGeneralChange)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // Blocking Statuses opened, nothing changed there: it is written back as loaded, which
    // the change document, holding what differs, leaves out.
    ASSERT_TRUE(sheet->SetActivePage(2));
    // Both list pages use id 1018, so the lookup has to come after the page switch. The list
    // fetched below under the same id is another widget.
    EXPECT_TRUE(Rows(Control<QTreeWidget>(sheet, "1018")).isEmpty());
    ASSERT_TRUE(sheet->SetActivePage(1));
    auto* list = Control<QTreeWidget>(sheet, "1018");
    auto* add = Control<QPushButton>(sheet, "1039");
    EXPECT_TRUE(Rows(list).isEmpty());
    QueueConsoleTesting::SelectionSeen seen;
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({"Rest", "Ready"}, seen));
    add->click();
    EXPECT_EQ(seen.offered, QStringList({"Logoff", "Logon", "Not Ready", "Ready", "Rest"}));
    // Sorted by name, not in the order chosen, which was Rest and then Ready.
    EXPECT_EQ(Rows(list), QStringList({"Ready", "Rest"}));
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({"Logoff", "Logon", "Not Ready"}, seen));
    add->click();
    // All five statuses are in the list now, so there is nothing left to add; removing two enables
    // the button again.
    EXPECT_FALSE(add->isEnabled());
    // Remove "Logoff" and "Logon" (first by name).
    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(1)->setSelected(true);
    Control<QPushButton>(sheet, "1024")->click();
    EXPECT_EQ(Rows(list), QStringList({"Not Ready", "Ready", "Rest"}));
    EXPECT_TRUE(add->isEnabled());

    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    // Loading parts 1 and 2 mirrors the two list pages opened above. The statuses are not in
    // display order: Ready, id 3, comes first here but second in the list.
    EXPECT_EQ(portal->changes[0], Expected(DataFile("configuration.xml"), [](CSettingsPageData& data) {
                  data.Load(1);
                  data.Load(2);
                  data.agentStatuses = {3, 5, 4};
                  data.agentNoAnswerTimeout = 0;
              }));
    Testing::ConsoleDriver::Settle();
}

TEST_F(SettingsPages, ARefusedSaveKeepsThePageModified)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // Only after Open, which sets the `portal` pointer that RefuseSaves writes through.
    const std::shared_ptr<bool> errorShown = RefuseSaves();
    Control<QCheckBox>(sheet, "1113")->click();
    EXPECT_FALSE(sheet->Apply());
    EXPECT_TRUE(*errorShown);
    // The page has to stay modified, or the second Apply would have nothing to send: no control is
    // touched in between.
    EXPECT_TRUE(sheet->Page(0)->IsModified());
    portal->changeResult = S_OK;
    EXPECT_TRUE(sheet->Apply());
    // The refused attempt is recorded as well, so the accepted one is at index 1.
    ASSERT_EQ(portal->changes.size(), 2u);
    EXPECT_NE(portal->changes[1].find(u"AgentLostConnection"), std::u16string::npos);
    Testing::ConsoleDriver::Settle();
}

} // namespace
} // namespace KELvo::QueueConsole
