// The queue sheet: in the console host over the stand-in facade, what its pages show of the
// stored queue (numbers outside the spins as the defaults, the no-answer timeout as stored up
// to its spin's 32000), the number-of-agents field's digits, one commit per sheet whose
// change document is the data object's own, a refused save shown in the error dialog with
// the page kept modified, the Members list and the General page's help topic; and, over a
// catalogue of stand-in algorithms, each algorithm's edited settings kept while another is
// chosen.
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"
#include "Components/Mmc/QueueConsole/ErrorInfoDialog.h"
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"
#include "Components/Mmc/QueueConsole/tests/SnapinFixture.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Ui/PropertySheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace KELvo::QueueConsole {
namespace {

// Works the queue's property sheet through its real controls and checks what it shows and what it
// sends. Open brings up the sheet over a given configuration, Control finds a widget by its
// numeric name, and each successful Apply with edits leaves one document in portal->changes.
// Expected produces the document that the data object sends for the same edit, so whole documents
// are compared instead of XML fragments. The last case does without the console host and puts the
// pages into a sheet directly, with its own algorithms. This static is initialised before any test
// runs because Qt widgets need an application object.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace Platform;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::Edited;

// These are the captions as shown in English, so the cases rely on the English texts being in use.
const Testing::ConsoleDriver::Path kQueues = {u"Call Center Administration", u"Queues"};

// The Sales queue's stored property replaced by an integer.
std::u16string WithSalesInt(std::u16string configuration, std::u16string_view name, std::u16string_view value)
{
    // For AgentNoAnswerTimeout and 1500, <Empty Name="AgentNoAnswerTimeout">0</Empty> becomes <Int
    // Name="AgentNoAnswerTimeout">1500</Int>. The old text has to match exactly, including the 0.
    return Edited(std::move(configuration), u"Q-SALES", u"<Empty Name=\"" + std::u16string(name) + u"\">0</Empty>",
                  u"<Int Name=\"" + std::u16string(name) + u"\">" + std::u16string(value) + u"</Int>");
}

class QueuePages : public QueueConsoleTesting::SnapinFixture {
protected:
    Ui::CPropertySheet* Open(std::u16string configuration = DataFile("configuration.xml"))
    {
        // Row 0 under the Queues node is the Sales queue.
        return OpenSheet(console, std::move(configuration), kQueues, 0);
    }
    static std::u16string Expected(const std::u16string& configuration, const std::function<void(CQueuePageData&)>& edit)
    {
        // The configuration must be the one the sheet was opened with, or the two documents start
        // from different stored values.
        return QueueConsoleTesting::ChangeSentBy<CQueuePageData>(configuration, edit, u"Q-SALES");
    }
};

TEST_F(QueuePages, TheGeneralPageShowsTheStoredNumbersOrTheDefaultsOutsideTheSpins)
{
    struct Case {
        const char* what;
        std::u16string configuration;
        // The box follows the stored number and the text follows the range: a stored 32001 leaves
        // the box checked while the field shows 15.
        bool timeoutOn;
        const char *timeout, *suggested, *wrapup;
    };
    const std::u16string base = DataFile("configuration.xml");
    // In the second row 1500 is within the timeout's range and stays, 5 is below the lowest
    // suggested limit of 10 and gives 120, and 70000 is above the wrap-up range and gives 60. In
    // the third row only the timeout is out of range.
    const Case cases[] = {
        {"all 0", base, false, "15", "120", "0"},
        {"timeout 1500, suggested 5, wrap-up 70000",
         WithSalesInt(WithSalesInt(WithSalesInt(base, u"AgentNoAnswerTimeout", u"1500"), u"SuggestedTimeLimit", u"5"),
                      u"AgentWrapupTime", u"70000"),
         true, "1500", "120", "60"},
        {"timeout 32001, suggested 999, wrap-up 60000",
         WithSalesInt(WithSalesInt(WithSalesInt(base, u"AgentNoAnswerTimeout", u"32001"), u"SuggestedTimeLimit", u"999"),
                      u"AgentWrapupTime", u"60000"),
         true, "15", "999", "60000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a host of its own, so a snap-in that has already read one configuration
        // does not serve the next.
        Ui::CConsoleHost caseHost;
        Testing::ConsoleDriver caseConsole{caseHost};
        Ui::CPropertySheet* sheet = OpenSheet(caseConsole, c.configuration, kQueues, 0);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->Tabs()->tabText(0), "General");
        EXPECT_EQ(sheet->Tabs()->tabText(1), "Members");
        EXPECT_EQ(sheet->Tabs()->tabText(2), "Integration");
        EXPECT_EQ(Control<QLineEdit>(sheet, "295")->text(), "Sales");
        EXPECT_EQ(Control<QLineEdit>(sheet, "214")->text(), "Inbound");
        EXPECT_EQ(Control<QCheckBox>(sheet, "211")->isChecked(), c.timeoutOn);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->text(), c.timeout);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->isEnabled(), c.timeoutOn);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1101")->text(), c.suggested);
        EXPECT_EQ(Control<QLineEdit>(sheet, "1103")->text(), c.wrapup);
        // The field stays disabled in all three cases, whatever number it shows.
        EXPECT_FALSE(Control<QLineEdit>(sheet, "1103")->isEnabled());
        // Agent limit 0 is a limit: checked and shown.
        EXPECT_TRUE(Control<QCheckBox>(sheet, "1096")->isChecked());
        EXPECT_EQ(Control<QLineEdit>(sheet, "1097")->text(), "0");
        // The state for processing 0 shows the configuration's ready status.
        EXPECT_EQ(Control<QComboBox>(sheet, "1022")->currentText(), "Ready");
        EXPECT_EQ(Control<QComboBox>(sheet, "1022")->itemText(0), "Logoff");
        // Showing a default in place of a stored number is not an edit: Apply stays disabled, and
        // calling it anyway succeeds without sending anything.
        EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
        EXPECT_TRUE(sheet->Apply());
        EXPECT_TRUE(portal->changes.empty());
        sheet->Cancel();
        caseHost.Close();
    }
}

TEST_F(QueuePages, TheNumberOfAgentsKeepsItsDigitsAndAnUnrestrictedQueueShowsOne)
{
    // A stored QDL of -1 means no restriction, unlike 0, which is a limit.
    const std::u16string configuration =
        Edited(DataFile("configuration.xml"), u"Q-SALES", u"<Int Name=\"QDL\">0</Int>", u"<Int Name=\"QDL\">-1</Int>");
    Ui::CPropertySheet* sheet = Open(configuration);
    ASSERT_NE(sheet, nullptr);
    auto* restrict = Control<QCheckBox>(sheet, "1096");
    auto* limit = Control<QLineEdit>(sheet, "1097");
    EXPECT_FALSE(restrict->isChecked());
    EXPECT_FALSE(limit->isEnabled());
    restrict->click();
    EXPECT_TRUE(limit->isEnabled());
    // The -1 never reaches the field; checking the box offers 1 as the first limit.
    EXPECT_EQ(limit->text(), "1");
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled());

    struct Case {
        const char* pasted;
        const char* kept;
        int beeps;
    };
    // Each text replaces the whole field, so the rows do not build on each other. A beep goes with
    // a removal only: "12a" beeps once, while clearing the field or pasting digits is silent.
    for (const Case& c : {Case{"12a", "12", 1}, Case{"x", "1", 1}, Case{"", "", 0}, Case{"42", "42", 0}}) {
        // Set back for each row, because the prompter keeps counting.
        prompter.beeps = 0;
        limit->setText(c.pasted);
        EXPECT_EQ(limit->text(), c.kept) << c.pasted;
        EXPECT_EQ(prompter.beeps, c.beeps) << c.pasted;
    }
    // Cleared, the store reads 0.
    limit->setText("");
    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_EQ(portal->changes[0], Expected(configuration, [](CQueuePageData& data) {
                  // The empty field is sent as 0 and not as -1, so the queue stays restricted.
                  data.agentLimit = 0;
                  // What the page showed for the stored numbers goes back with any change.
                  data.suggestedTimeLimit = 120;
                  // The stored state was 0, for which the page shows the ready status; that shown
                  // choice is what gets sent.
                  data.processingState = data.model.readyStatusId;
              }));
}

TEST_F(QueuePages, OneApplyCommitsTheGeneralAndIntegrationEditsOnce)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    Control<QLineEdit>(sheet, "295")->setText("Support");
    Control<QCheckBox>(sheet, "211")->click();
    // The stored timeout was 0, so switching it on starts from the default.
    EXPECT_EQ(Control<QLineEdit>(sheet, "1108")->text(), "15");
    ASSERT_TRUE(sheet->SetActivePage(2));
    Control<QLineEdit>(sheet, "1105")->setText("http://crm.example/queue");
    Control<QLineEdit>(sheet, "1010")->setText("500");
    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_EQ(portal->changes[0], Expected(DataFile("configuration.xml"), [](CQueuePageData& data) {
                  // The integration part has to be loaded before its fields are set: the first
                  // load fills them from the stored queue, and a part that was never loaded is not
                  // written.
                  data.Load(2);
                  data.displayName = u"Support";
                  data.noAnswerTimeout = 15;
                  data.suggestedTimeLimit = 120;
                  data.processingState = data.model.readyStatusId;
                  data.queuePageAddress = u"http://crm.example/queue";
                  data.outgoingNumber = u"500";
              }));
    // Lets pending events run, so the console's row can take over the new name before it is read.
    Testing::ConsoleDriver::Settle();
    EXPECT_EQ(console.RowNames(), QStringList({"Support"}));
    EXPECT_TRUE(sheet->Ok());
    // Apply has cleared the changes, so closing with OK sends no second document.
    EXPECT_EQ(portal->changes.size(), 1u);
}

TEST_F(QueuePages, ARefusedSaveShowsTheErrorDialogAndKeepsThePageModified)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // The flag is shared with the scripted answer to the error dialog and is read after Apply
    // returns.
    const std::shared_ptr<bool> errorShown = RefuseSaves();
    ASSERT_TRUE(sheet->SetActivePage(2));
    Control<QLineEdit>(sheet, "1106")->setText("http://crm.example/call");
    EXPECT_FALSE(sheet->Apply());
    EXPECT_TRUE(*errorShown);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 2);
    // The page stays active and modified, so the second Apply below works without a new edit.
    EXPECT_TRUE(sheet->Page(2)->IsModified());
    portal->changeResult = S_OK;
    EXPECT_TRUE(sheet->Apply());
    // The refused attempt is counted as well.
    EXPECT_EQ(portal->changes.size(), 2u);
    Testing::ConsoleDriver::Settle();
}

TEST_F(QueuePages, MembersListTheAgentsThatExistAndOfferNoneButPlainAgents)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->SetActivePage(1));
    auto* list = Control<QTreeWidget>(sheet, "1021");
    auto* add = Control<QPushButton>(sheet, "1039");
    // The agent deleted from the configuration has no row.
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->headerItem()->text(0), "Name");
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Ann");
    // Bob is no plain agent: Add is enabled and offers nobody.
    EXPECT_TRUE(add->isEnabled());
    QueueConsoleTesting::SelectionSeen seen;
    // The answer must be queued before the click, because the dialog runs inside it. An empty
    // choice confirms without picking anybody.
    prompter.dialogs.push_back(QueueConsoleTesting::Choose({}, seen));
    add->click();
    EXPECT_EQ(seen.title, "Add Agents");
    EXPECT_EQ(seen.availableCaption, "Available agents");
    EXPECT_EQ(seen.selectedCaption, "Selected agents");
    EXPECT_TRUE(seen.offered.isEmpty());
    // A dialog that adds nobody must not mark the page.
    EXPECT_FALSE(sheet->Page(1)->IsModified());

    Control<QPushButton>(sheet, "1024")->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(portal->changes.size(), 1u);
    EXPECT_EQ(portal->changes[0], Expected(DataFile("configuration.xml"), [](CQueuePageData& data) {
                  // Only Ann is erased. The deleted agent's identifier has no row but remains in
                  // agentIds and goes back with the change. The General page's defaults are absent
                  // here because that page was not edited.
                  std::erase(data.agentIds, u"AG-ANN");
                  data.Load(1);
              }));
    Testing::ConsoleDriver::Settle();
}

TEST_F(QueuePages, HelpOfTheGeneralPageOpensTheAutoAttendantsTopic)
{
    Ui::CPropertySheet* sheet = Open();
    ASSERT_NE(sheet, nullptr);
    sheet->Help();
    ASSERT_TRUE(sheet->SetActivePage(1));
    sheet->Help();
    // Help follows the active page, so the topics arrive in the order in which the pages were
    // shown.
    ASSERT_EQ(prompter.helpTopics.size(), 2u);
    EXPECT_TRUE(prompter.helpTopics[0].endsWith("/KelvoCallCenterServer/Standard_system_auto_attendants.htm"));
    EXPECT_TRUE(prompter.helpTopics[1].endsWith("/KelvoCallCenterServer/Call_Centre_Queue_and_Agent_Management_Tools.htm"));
}

// An algorithm with settings whose dialog appends "+" to what it is given.
class EditingAlgorithm final : public ComObject<EditingAlgorithm, DispatchImpl<Acd::IACDAlgorithmInfo>> {
public:
    std::u16string id, name;
    // The settings passed to each EditSettings call, in order; this is how the test sees which
    // text the page kept for the algorithm.
    std::vector<std::u16string> given;
    std::size_t contextRows = 0;
    // The comma expression assigns the text first and then yields S_OK as the result.
    HRESULT get_AlgorithmID(Bstr* out) override { return *out = Bstr(id), S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = Bstr(name), S_OK; }
    // The sheet has to list the algorithm even though it offers no description.
    HRESULT get_Description(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_HasSettings(VARIANT_BOOL* out) override { return *out = VARIANT_TRUE, S_OK; }
    HRESULT get_DefaultSettings(Bstr* out) override { return *out = Bstr(name + u"-default"), S_OK; }
    HRESULT EditSettings(std::int32_t, const Variant& context, Bstr* settings, VARIANT_BOOL* changed) override
    {
        // Recorded before the "+" is appended, so it shows what the caller passed in and not the
        // result.
        given.push_back(settings->Str());
        // Counts the elements of the first dimension, one per agent row; a context that is not an
        // array leaves the number as it was.
        if (const SafeArray* rows = context.Array()) contextRows = rows->Bounds().empty() ? 0 : rows->Bounds()[0].cElements;
        *settings = Bstr(settings->Str() + u"+");
        *changed = VARIANT_TRUE;
        return S_OK;
    }
};

TEST(QueueGeneralAlgorithms, SwitchingAlgorithmsKeepsEachOnesEditedSettings)
{
    QueueConsoleTesting::LoadedModel loaded;
    // The keys are fresh GUIDs, so the map's order changes from run to run and says nothing about
    // which entry is Alpha. The catalogue's functions refer to this map, which must therefore
    // outlive the catalogue.
    std::map<CLSID, ComPtr<EditingAlgorithm>> classes;
    for (const auto& [id, name] : {std::pair<std::u16string, std::u16string>{u"{A}", u"Alpha"}, {u"{B}", u"Beta"}}) {
        ComPtr<EditingAlgorithm> info(new EditingAlgorithm);
        info->id = id;
        info->name = name;
        classes[NewGuid()] = info;
    }
    // The first function lists the classes and the second creates one. It adds a reference because
    // COM gives the caller ownership of an out pointer, while the map keeps its own.
    CAlgorithmCatalogue catalogue(
        [&classes](std::vector<CLSID>* out) {
            for (const auto& [clsid, info] : classes) out->push_back(clsid);
            return S_OK;
        },
        [&classes](const CLSID& clsid, Acd::IACDAlgorithmInfo** out) {
            *out = classes.at(clsid).Get();
            (*out)->AddRef();
            return S_OK;
        });
    Testing::ScriptedPrompter prompter;
    Ui::CPropertySheet sheet(QStringLiteral("Sales Properties"));
    for (ConsoleUi::CBasePageEx* page : MakeQueuePages(loaded.model, u"Q-SALES", catalogue)) sheet.AddPage(page);
    sheet.show();
    auto* algorithm = QueueConsoleTesting::SnapinFixture::Control<QComboBox>(&sheet, "1021");
    auto* properties = QueueConsoleTesting::SnapinFixture::Control<QPushButton>(&sheet, "1033");
    ASSERT_EQ(algorithm->count(), 2);
    // Alpha comes first whatever order the random class ids gave.
    EXPECT_EQ(algorithm->itemText(0), "Alpha");
    // The queue's algorithm is not in the catalogue: nothing chosen, no settings to edit.
    EXPECT_EQ(algorithm->currentIndex(), -1);
    EXPECT_FALSE(properties->isEnabled());

    // Found by name, since the position in the map is random; with two entries it is either the
    // first or the last.
    const auto& alpha = classes.begin()->second->name == u"Alpha" ? classes.begin()->second : classes.rbegin()->second;
    const auto& beta = classes.begin()->second->name == u"Beta" ? classes.begin()->second : classes.rbegin()->second;
    // Alpha is edited from "Alpha-default" to "Alpha-default+", Beta from its own default, then
    // Alpha again from the kept "Alpha-default+" to "Alpha-default++". Had switching reset the
    // settings, the second call would receive the default again.
    algorithm->setCurrentIndex(0);
    EXPECT_TRUE(properties->isEnabled());
    properties->click();
    algorithm->setCurrentIndex(1);
    properties->click();
    algorithm->setCurrentIndex(0);
    properties->click();
    EXPECT_EQ(alpha->given, (std::vector<std::u16string>{u"Alpha-default", u"Alpha-default+"}));
    EXPECT_EQ(beta->given, (std::vector<std::u16string>{u"Beta-default"}));
    // One row per agent identifier of the queue, the deleted agent's left empty.
    EXPECT_EQ(alpha->contextRows, 2u);

    ASSERT_TRUE(sheet.Apply());
    ASSERT_EQ(loaded.portal->changes.size(), 1u);
    // Alpha is chosen at the end, so its identifier and its twice edited settings are what the one
    // change carries.
    EXPECT_NE(loaded.portal->changes[0].find(u"Alpha-default++"), std::u16string::npos);
    EXPECT_NE(loaded.portal->changes[0].find(u"{A}"), std::u16string::npos);
}

} // namespace
} // namespace KELvo::QueueConsole
