// Pictures of every page of the call-center states, the message panel and its details, in
// English and in Russian, written to <build>/screenshots/FlowStepQueue/<name>-<language>.png
// for review.
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/PlayWaitTimePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueWaitingPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOnHoldPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/WaitOutboundPages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Every page, sheet and panel below is a widget, and Qt needs an application object before the
// first widget is constructed. A static initialiser comes ahead of all test bodies.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::Ui::CPropertySheet;
namespace Log = Platform::EventLog;

// A state for the script page alone: it keeps the script the callback action will keep.
class CScriptHolder final : public CStateInterface {
public:
    void RegisterPage(CPageInterface*) override {}
    void UnregisterPage(CPageInterface*) override {}
    // There are no hidden transitions here, so shown and real numbers are the same.
    std::int32_t ShownTransition(std::int32_t real) override { return real; }
    // Only a CScriptPage may be loaded from this holder, as the result of the cast is used at
    // once. The text has Cyrillic, Latin and a line break, so the picture shows how the editor
    // draws all three whatever the module's language.
    void LoadPage(CPageInterface* page, std::int32_t, std::int32_t) override
    {
        dynamic_cast<CScriptPage*>(page)->SetScript(Bstr(u"' CallBackNumber - глобальная переменная,\n"
                                                         u"' содержащая номер телефона\nValidateNumber = true"));
    }
    void SavePage(CPageInterface*, std::int32_t, std::int32_t) override {}
    // Accepts whatever the page holds and stores nothing, so the text stays the same from one
    // picture to the next.
    bool ApplyPage(CPageInterface*, std::int32_t, std::int32_t) override { return true; }
    HRESULT SelectState(std::int32_t, Bstr*, Bstr*, std::int32_t*) override { return Platform::E_POINTER; }
};

TEST(QueueScreenshots, EveryPageInEnglishAndRussian)
{
    // Stands ready before any page opens; the last check of the test requires that it collected no
    // message.
    Testing::ScriptedPrompter prompter;
    auto editor = Testing::FakeTransitionConfigurator::Make();
    editor->names[-1] = Bstr(u"Hold the caller");
    editor->nextNames[0] = Bstr(u"Main menu");
    auto hold = CAAWaitOnHold::Make();
    auto outbound = CAAWaitOutboundConnection::Make();
    // Both detections are switched on because transition 5 is pictured below: with both off the
    // state has only transitions 0 to 4.
    outbound->put_Data(Bstr(u"2|9|DetectFax|1|1|22|DetectAnsweringMachine|1|1|"));
    auto play = CAAPlayWaitTime::Make();
    auto start = CStartWaitInQueue::Make();
    // A new state has a limit of 0; 20 puts a set limit in the picture.
    start->put_Data(Bstr(u"1|17|WaitingCallsLimit|1|20|"));
    auto stop = CStopWaitInQueue::Make();
    CScriptHolder scripts;
    for (KELvo::IFlowStep* state :
         std::initializer_list<KELvo::IFlowStep*>{hold.Get(), outbound.Get(), play.Get(), start.Get(), stop.Get()})
        state->Advise(editor.Get());

    // Returns a function that opens the pages later, so one table entry builds new pages for each
    // language. It keeps a plain pointer, and the smart pointers above keep the state alive until
    // the loops are done.
    auto pages = [](KELvo::IFlowStep* state, std::int32_t shown) {
        return [state, shown](CPropertySheet& sheet) {
            auto callback = Platform::Ui::MakeSheetCallback(&sheet);
            // A failed ASSERT leaves only this lambda, not the test. The page count checked after
            // the call is what stops the test when no page was added.
            ASSERT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK);
        };
    };
    // In the calls to pages, -1 opens the state's own pages and any other number those of that
    // shown transition. The eleven entries give twenty-two pictures, one per language.
    const std::pair<const char*, std::function<void(CPropertySheet&)>> shots[] = {
        {"WaitOnHold-General", pages(hold.Get(), -1)},
        {"WaitOnHold-Transition", pages(hold.Get(), 0)},
        {"WaitOutboundConnection-General", pages(outbound.Get(), -1)},
        {"WaitOutboundConnection-Transition", pages(outbound.Get(), 5)},
        {"PlayWaitTime-General", pages(play.Get(), -1)},
        {"PlayWaitTime-Transition", pages(play.Get(), 1)},
        {"StartWaitingInQueue-General", pages(start.Get(), -1)},
        {"StartWaitingInQueue-Transition", pages(start.Get(), 3)},
        {"StopWaitingInQueue-General", pages(stop.Get(), -1)},
        {"StopWaitingInQueue-Transition", pages(stop.Get(), 0)},
        {"Callback-Script",
         [&](CPropertySheet& sheet) {
             // No state creates this page here, so it is built and added by hand, without
             // CreatePropertyPages.
             auto* page = new CScriptPage(&scripts, -1);
             page->Initialise();
             Platform::Ui::MakeSheetCallback(&sheet)->AddPage(page);
         }},
    };

    // Without the variable the pictures go below the current directory.
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStepQueue";
    // Saving a picture does not create directories, so the whole path is made first; one that
    // already exists counts as success.
    ASSERT_TRUE(QDir().mkpath(dir));
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        // Must come before the sheet and the panel are built, as their texts are fetched while
        // they are constructed and filled.
        Log::SetModuleLanguage(Log::ThisModule(), language);
        for (const auto& [name, open] : shots) {
            CPropertySheet sheet(name);
            open(sheet);
            ASSERT_GE(sheet.PageCount(), 1) << name;
            // Takes the larger value in each direction: a hint of 300 by 500 becomes 460 by 500,
            // so small pages get a common size and large ones are not cut.
            sheet.resize(sheet.sizeHint().expandedTo(QSize(460, 400)));
            sheet.show();
            const QString file = dir + QString("/%1-%2.png").arg(name, suffix);
            // A picture that cannot be written is reported with its path, and the remaining ones
            // are still made.
            EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
        }
        CMessagePanel panel(KELvo::FlowStep::ToQString(QueueString(IDS_Q_CAPTION)));
        // The description is passed as fixed text, not taken from the string table, so it does not
        // follow the language.
        const Platform::ComError error(Platform::E_FAIL, std::u16string_view(u"The distributor does not answer"));
        // Filled before the size hint is read, so that the hint can take the texts into account.
        panel.Prepare(CPanelContent(IDS_Q_CANNOT_ENUMERATE_QUEUES, IDS_Q_REASON_UNKNOWN, IDS_Q_SOLUTION_371,
                                    FormatErrorDetails(error, panel.Title())),
                      nullptr);
        panel.resize(panel.sizeHint().expandedTo(QSize(420, 300)));
        panel.show();
        EXPECT_TRUE(panel.grab().save(dir + QString("/MessagePanel-%1.png").arg(suffix)));
        CDetailsDialog details(FormatErrorDetails(error, panel.Title()), nullptr);
        details.resize(QSize(420, 260));
        // show returns at once, where exec would wait for someone to close the dialog.
        details.show();
        EXPECT_TRUE(details.grab().save(dir + QString("/ErrorDetails-%1.png").arg(suffix)));
    }
    // The language is set for the whole module, and the loop ends in Russian; without this line,
    // later tests in the same program would inherit it.
    Log::SetModuleLanguage(Log::ThisModule(), 0);
    EXPECT_TRUE(prompter.messages.empty());
}

} // namespace
