// The agent sheet in the console host, over the stand-in facade: what its pages show of the
// stored agent (numbers outside the spins as the defaults), one commit per sheet whose change
// document is the data object's own, a refused save that keeps the page modified, the
// "Member of" and Statuses lists, and help by the page's dialog.
#include "Components/Mmc/QueueConsole/ConsoleImages.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/tests/SnapinFixture.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/PropertySheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace KELvo::QueueConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::Edited;

const Testing::ConsoleDriver::Path kAgents = {u"Call Center Administration", u"Agents"};

class AgentPages : public QueueConsoleTesting::SnapinFixture {
protected:
    // The sheet of the agent on that row of the Agents folder.
    Ui::CPropertySheet* Open(std::u16string configuration = DataFile("configuration.xml"), int row = 0)
    {
        return OpenSheet(console, std::move(configuration), kAgents, row);
    }
};

TEST_F(AgentPages, TheGeneralPageShowsTheStoredNumbersOrTheDefaultsOutsideTheSpins)
{
    struct Case {
        const char16_t* timeout; // the stored AgentNoAnswerTimeout
        const char16_t* percent; // the stored WrapupTimeAdjustmentPercent
        bool timeoutOn;
        const char* shownTimeout;
        const char* shownPercent;
    };
    const Case cases[] = {
        {u"0", u"0", false, "5", "100"},
        {u"1500", u"1000", true, "5", "100"},
        {u"30", u"50", true, "30", "50"},
    };
    for (const Case& c : cases) {
        std::u16string configuration = DataFile("configuration.xml");
        configuration = Edited(configuration, u"AG-ANN", u"<Empty Name=\"AgentNoAnswerTimeout\">0</Empty>",
                               u"<Int Name=\"AgentNoAnswerTimeout\">" + std::u16string(c.timeout) + u"</Int>");
        configuration = Edited(configuration, u"AG-ANN", u"<Empty Name=\"WrapupTimeAdjustmentPercent\">0</Empty>",
                               u"<Int Name=\"WrapupTimeAdjustmentPercent\">" + std::u16string(c.percent) + u"</Int>");
        // A console of its own per case.
        Ui::CConsoleHost caseHost;
        Testing::ConsoleDriver caseConsole{caseHost};
        Ui::CPropertySheet* sheet = OpenSheet(caseConsole, configuration, kAgents, 0);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->Tabs()->tabText(0), "General");
        EXPECT_EQ(sheet->Tabs()->tabText(1), "Member of");
        EXPECT_EQ(sheet->Tabs()->tabText(2), "Statuses");
        EXPECT_EQ(Control<QLineEdit>(sheet, "295")->text(), "Ann");
        EXPECT_EQ(Control<QLineEdit>(sheet, "1006")->text(), "AG-ANN");
        EXPECT_TRUE(Control<QLineEdit>(sheet, "1006")->isReadOnly());
        EXPECT_TRUE(Control<QRadioButton>(sheet, "212")->isChecked());
        EXPECT_EQ(Control<QCheckBox>(sheet, "211")->isChecked(), c.timeoutOn);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->text(), c.shownTimeout);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->isEnabled(), c.timeoutOn);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1110")->text(), c.shownPercent);
        EXPECT_FALSE(Control<QLineEdit>(sheet, "1110")->isEnabled());
        EXPECT_FALSE(sheet->ApplyButton()->isEnabled());

        // Apply without a change sends nothing: a timeout left off stays 0.
        EXPECT_TRUE(sheet->Apply());
        EXPECT_TRUE(portal->changes.empty());
        // Any change stores what the page shows.
        Control<QLineEdit>(sheet, "1009")->setText("77");
        EXPECT_TRUE(sheet->ApplyButton()->isEnabled());
        ASSERT_TRUE(sheet->Apply());
        ASSERT_EQ(portal->changes.size(), 1u);
        CObjAgent* ann = nullptr;
        {
            // What the server was sent reads back as the stored agent.
            QueueConsoleTesting::LoadedModel sent(configuration);
            CAgentPageData data(sent.model, u"AG-ANN");
            data.Load(0);
            data.incomingNumber = u"77";
            data.noAnswerTimeout = c.timeoutOn ? ReadUnsigned(Utf8ToUtf16(c.shownTimeout)) : 0;
            data.wrapupPercent = ReadUnsigned(Utf8ToUtf16(c.shownPercent));
            data.flags |= kChanged;
            ASSERT_TRUE(data.Save());
            ASSERT_EQ(sent.portal->changes.size(), 1u);
            EXPECT_EQ(portal->changes[0], sent.portal->changes[0]);
            ann = sent.model.FindAgent(u"AG-ANN");
            EXPECT_EQ(ann->GetInt(u"AgentNoAnswerTimeout"), c.timeoutOn ? ReadUnsigned(Utf8ToUtf16(c.shownTimeout)) : 0);
        }
        sheet->Cancel();
        caseHost.Close();
    }
}

TEST_F(AgentPages, OneApplyCommitsTheWholeSheetOnceAndTheRowShowsIt)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    Control<QLineEdit>(sheet, "295")->setText("Ann Lee");
    ASSERT_TRUE(sheet->SetActivePage(1));
    ASSERT_TRUE(sheet->SetActivePage(2));
    EXPECT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_NE(portal->changes[0].find(u"Ann Lee"), std::u16string::npos);
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
    // The item heard the property change and computes its columns again.
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(console.RowNames().value(0), "Ann Lee");

    // Nothing left to commit.
    EXPECT_TRUE(sheet->Ok());
    EXPECT_EQ(portal->changes.size(), 1u);
}

TEST_F(AgentPages, ARefusedSaveKeepsThePageModifiedAndTheNextApplySendsItAgain)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    const std::shared_ptr<bool> errorShown = RefuseSaves();
    Control<QLineEdit>(sheet, "295")->setText("Ann Lee");
    EXPECT_FALSE(sheet->Apply());
    EXPECT_TRUE(*errorShown);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 0);
    EXPECT_TRUE(sheet->Page(0)->IsModified());
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());

    portal->changeResult = S_OK;
    EXPECT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 2u);
    EXPECT_NE(portal->changes[1].find(u"Ann Lee"), std::u16string::npos);
    EXPECT_FALSE(sheet->Page(0)->IsModified());
}

TEST_F(AgentPages, MemberOfAddsAndRemovesQueuesAndAKnowledgeWorkerGetsNoAdd)
{
    // Ann is in Sales and in her personal queue, which has no row.
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->SetActivePage(1));
    auto* list = Control<QTreeWidget>(sheet, "1018");
    auto* add = Control<QPushButton>(sheet, "1039");
    auto* remove = Control<QPushButton>(sheet, "1024");
    EXPECT_EQ(Rows(list), QStringList({"Sales"}));
    // A queue's row shows the inbound queue's image, the General page's icon the agent's.
    EXPECT_EQ(list->topLevelItem(0)->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
              KELvo::QueueConsole::ConsoleImage(4, 16).toImage().convertToFormat(QImage::Format_ARGB32));
    ASSERT_TRUE(sheet->SetActivePage(0));
    EXPECT_EQ(Control<QLabel>(sheet, "294")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              KELvo::QueueConsole::ConsoleImage(2, 32).toImage().convertToFormat(QImage::Format_ARGB32));
    ASSERT_TRUE(sheet->SetActivePage(1));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(remove->isEnabled());

    // Removing the last row leaves Add enabled (and focused); Add offers the queue again.
    remove->click();
    EXPECT_TRUE(Rows(list).isEmpty());
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(sheet->Page(1)->IsModified());
    QueueConsoleTesting::SelectionSeen seen;
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({}, seen));
    add->click();
    EXPECT_EQ(seen.title, "Add Queues");
    EXPECT_EQ(seen.availableCaption, "");
    EXPECT_EQ(seen.offered, QStringList({"Sales"}));
    EXPECT_TRUE(Rows(list).isEmpty());

    // Apply: Ann leaves Sales and keeps her personal queue, as the data object saves it.
    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    QueueConsoleTesting::LoadedModel sent;
    CAgentPageData data(sent.model, u"AG-ANN");
    data.Load(0);
    data.Load(1);
    std::erase(data.queueIds, u"Q-SALES");
    data.flags |= kChanged;
    ASSERT_TRUE(data.Save());
    EXPECT_EQ(portal->changes[0], sent.portal->changes.at(0));

    // Knowledge worker chosen on General: Add is disabled once "Member of" is shown again.
    ASSERT_TRUE(sheet->SetActivePage(0));
    Control<QRadioButton>(sheet, "213")->click();
    ASSERT_TRUE(sheet->SetActivePage(1));
    EXPECT_FALSE(add->isEnabled());
    Testing::ConsoleDriver::Settle();
}

TEST_F(AgentPages, StatusesShowTheConfigurationsListAndTheAgentGetsHisOwnCopy)
{
    std::u16string configuration = DataFile("configuration.xml");
    configuration = Edited(configuration, u"NRID", u"<String Name=\"agent_buttons\"></String>",
                           u"<Node Name=\"agent_buttons\"><Int Name=\"3\">3</Int><Int Name=\"5\">5</Int></Node>");
    Ui::CPropertySheet* sheet = Open(configuration);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->SetActivePage(2));
    auto* list = Control<QTreeWidget>(sheet, "1018");
    auto* add = Control<QPushButton>(sheet, "1039");
    EXPECT_EQ(Rows(list), QStringList({"Ready", "Rest"}));
    EXPECT_EQ(list->topLevelItem(0)->isSelected(), true);

    // Add offers the others in ascending id; the list stays sorted by name.
    QueueConsoleTesting::SelectionSeen seen;
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({"Not Ready"}, seen));
    add->click();
    EXPECT_EQ(seen.title, "Add statuses");
    EXPECT_EQ(seen.availableCaption, "Available Statuses");
    EXPECT_EQ(seen.selectedCaption, "Selected Statuses");
    EXPECT_EQ(seen.offered, QStringList({"Logoff", "Logon", "Not Ready"}));
    EXPECT_EQ(Rows(list), QStringList({"Not Ready", "Ready", "Rest"}));
    // Remove the selected row ("Not Ready", first by name).
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    Control<QPushButton>(sheet, "1024")->click();
    EXPECT_EQ(Rows(list), QStringList({"Not Ready", "Rest"}));

    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    // The agent's own list, in the order edited: 5 kept, 4 appended.
    QueueConsoleTesting::LoadedModel sent(configuration);
    CAgentPageData data(sent.model, u"AG-ANN");
    data.Load(0);
    data.Load(2);
    data.statusIds = {5, 4};
    data.flags |= kChanged;
    ASSERT_TRUE(data.Save());
    EXPECT_EQ(portal->changes[0], sent.portal->changes.at(0));

    // Every state listed: Add is disabled.
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({"Logoff", "Logon", "Ready"}, seen));
    add->click();
    EXPECT_FALSE(add->isEnabled());
    Testing::ConsoleDriver::Settle();
}

TEST_F(AgentPages, APageThatCannotBeLoadedShowsWhyAndClosesTheSheetUnsaved)
{
    // A status that is no number: the Statuses page's load fails when it is first shown.
    std::u16string configuration = DataFile("configuration.xml");
    configuration = Edited(configuration, u"NRID", u"<String Name=\"agent_buttons\"></String>",
                           u"<Node Name=\"agent_buttons\"><String Name=\"3\">Ready</String></Node>");
    QPointer<Ui::CPropertySheet> sheet = Open(configuration);
    ASSERT_NE(sheet, nullptr);
    Control<QLineEdit>(sheet, "295")->setText("Ann Lee");
    ASSERT_TRUE(sheet->SetActivePage(2));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "CPropertyMapItem: type mismatch");
    EXPECT_EQ(prompter.messages[0].caption, "Call Center Administration");
    EXPECT_EQ(prompter.messages[0].icon, Ui::MessageIcon::Stop);
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_TRUE(portal->changes.empty());
}

TEST_F(AgentPages, DeletingTheAgentClosesHisSheet)
{
    QPointer<Ui::CPropertySheet> sheet = Open(DataFile("configuration.xml"), 1);
    ASSERT_NE(sheet, nullptr);
    Control<QLineEdit>(sheet, "295")->setText("Bob Stone");
    prompter.answers.push_back(Ui::MessageAnswer::Yes);
    EXPECT_EQ(console.Verb(Ui::MMC_VERB_DELETE, 1), S_OK);
    Testing::ConsoleDriver::Settle();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_EQ(console.RowNames(), QStringList({"Ann"}));
    // Only the deletion was sent.
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_EQ(portal->changes[0].find(u"Bob Stone"), std::u16string::npos);
}

TEST_F(AgentPages, HelpOpensTheTopicOfThePageAfterTheTraceBox)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    const QString topic = "/KelvoCallCenterServer/Call_Centre_Queue_and_Agent_Management_Tools.htm";
    sheet->Help();
    ASSERT_EQ(prompter.helpTopics.size(), 1u);
    EXPECT_TRUE(prompter.helpTopics[0].endsWith(topic)) << prompter.helpTopics[0].toStdString();
    EXPECT_TRUE(prompter.messages.empty());

    // F1 on the timeout's edit with TraceHelp on: the box names the dialog and the control.
    namespace Reg = Platform::Registry;
    Reg::Key suite;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(""), suite), Reg::ERROR_SUCCESS);
    suite.SetDword("TraceHelp", 1);
    sheet->ActivePage()->OnHelp(Control<QLineEdit>(sheet, "1108"));
    suite.DeleteValue("TraceHelp");
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, "reference file: KelvoCallCenterServer.hhc\ndialog id:235\ncontrol id:1108");
    EXPECT_EQ(prompter.messages[0].icon, Ui::MessageIcon::Information);
    ASSERT_EQ(prompter.helpTopics.size(), 2u);
    EXPECT_EQ(prompter.messages[0].caption, prompter.helpTopics[1]);
}

} // namespace
} // namespace KELvo::QueueConsole
