// The register-agent and change-status actions over a call distributor in the test's
// process: their Data, their pages, the agent states listed from the distributor, and their
// creation refused while the distributor is stopped.
#include "Components/ScenarioEditor/FlowStepQueue/AgentPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/IvrActivityPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/LeaveVoiceMailPages.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"
#include "Components/ScenarioEditor/FlowStepQueue/tests/StatePictures.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs the agent actions much as the scenario editor does: an action is made, its pages are opened
// on a property sheet, controls are clicked, and the Data string read back shows what Apply wrote.
// The fixture supplies a scripted prompter, a running distributor and a fake editor, with helpers
// to open a page or register a state. States have to be registered, or the distributor stopped or
// given a prepared answer, before the page or map that reads them is made. This static initializer
// sets up the offscreen application before gtest runs a case.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::Queue;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

// Reads the action's values in their stored form. It uses EXPECT because gtest's ASSERT macros
// work only in functions that return nothing.
Bstr DataOf(KELvo::IFlowStep* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// Golden("RegisterAgent") reads RegisterAgent-new.txt. The file is taken whole and untrimmed, so
// even a newline at its end would count as a difference.
Bstr Golden(const char* name)
{
    QFile file(QStringLiteral(KELVO_GOLDEN_DIR "/%1-new.txt").arg(QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return Bstr::FromUtf8(file.readAll().toStdString());
}

// The members go after the case's own actions and sheets. The distributor's destructor then waits
// for its objects to be released, so a case that still holds one fails there.
struct AgentPages : ::testing::Test {
    // Gives the action its editor, then has it fill the sheet; -1 asks for the action's own pages
    // and not for a transition's. The result is null when the first page is not a Page.
    template <class Page, class State>
    Page* Open(State* state, CPropertySheet& sheet)
    {
        state->Advise(editor.Get());
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<Page*>(sheet.Page(0));
    }
    // Works through a connection of its own that is released on return. The state stays with the
    // distributor, where a page opened later finds it.
    void RegisterAgentState(const char16_t* name, const char16_t* display)
    {
        ComPtr<KELvo::Acd::IACDConnection> connection = ConnectToDistributor();
        std::int32_t id = 0;
        ASSERT_EQ(connection->RegisterCustomState(Bstr(name), KELvo::Acd::ACDObjectsType_Agent, Bstr(display), &id),
                  Platform::S_OK);
    }
    // Gives the display name and then the state's own name, as in "Away=Lunch", so that two rows
    // with one display name can be told apart.
    static QStringList Rows(QComboBox* box)
    {
        QStringList rows;
        for (int i = 0; i < box->count(); ++i) rows << box->itemText(i) + "=" + box->itemData(i).toString();
        return rows;
    }

    Testing::ScriptedPrompter prompter;
    Testing::InProcessDistributor distributor;
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
};

TEST_F(AgentPages, RegisterAgentRoaming)
{
    auto state = CRegisterAgent::Make();
    // The two values without controls are written all the same.
    EXPECT_EQ(DataOf(state.Get()), Golden("RegisterAgent"));
    CPropertySheet sheet("Register");
    auto* page = Open<CRegisterAgentPage>(state.Get(), sheet);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->RoamingBox()->isChecked());
    EXPECT_TRUE(page->NumberButton(0)->isChecked() && page->NumberButton(0)->isEnabled());
    EXPECT_FALSE(page->PinBox()->isChecked());

    // Ask for the number, then switch roaming off: the buttons go grey, the choice stays.
    page->NumberButton(1)->click();
    page->RoamingBox()->click();
    EXPECT_FALSE(page->NumberButton(0)->isEnabled() || page->NumberButton(1)->isEnabled());
    EXPECT_TRUE(page->NumberButton(1)->isChecked());
    page->PinBox()->click();
    EXPECT_TRUE(sheet.Apply());
    // The string opens with the number of values, here 5. Each value has its name's length, its
    // name, a type and the value: type 1 is a number, as in 9|AddPrefix|1|1, and type 0 a text led
    // by its length, as in 18|RemoteNumberPrefix|0|1|9. EnableRemoteAgent is 0 after the click on
    // the roaming box, RequestPIN 1 after the click on the PIN box.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"5|9|AddPrefix|1|1|12|DetectNumber|1|1|17|EnableRemoteAgent|1|0|"
                                        u"18|RemoteNumberPrefix|0|1|9|10|RequestPIN|1|1|"));
    // A stored prefix without a control is kept through the page.
    state->put_Data(Bstr(u"2|9|AddPrefix|1|0|18|RemoteNumberPrefix|0|2|81|"));
    page->SetModified(true);
    // The page was filled before the new Data was put, so it has to read the action again.
    page->LoadFromState();
    EXPECT_TRUE(sheet.Apply());
    EXPECT_FALSE(state->AddPrefix);
    EXPECT_EQ(state->RemoteNumberPrefix, Bstr(u"81"));

    Bstr name;
    state->get_HardDisplayName(0, &name);
    EXPECT_EQ(name, Bstr(u"Registetered"));
    state->get_HardDisplayName(3, &name);
    EXPECT_TRUE(name.IsNull());
}

TEST_F(AgentPages, ChangeStatusListsTheDistributorsAgentStates)
{
    RegisterAgentState(u"Lunch", u"Away");
    RegisterAgentState(u"Meeting", u"Away");
    auto state = CChangeStatus::Make();
    EXPECT_EQ(DataOf(state.Get()), Golden("ChangeAgentStatus"));
    {
        CPropertySheet sheet("Status");
        auto* page = Open<CChangeStatusPage>(state.Get(), sheet);
        ASSERT_NE(page, nullptr);
        // The case never registered Ready: the page lists it anyway, and a new action starts with
        // it.
        EXPECT_EQ(page->StatusBox()->currentData().toString(), "Ready");
        const QStringList rows = Rows(page->StatusBox());
        // Looks for the two rows only, since the box also holds states the case did not register.
        EXPECT_TRUE(rows.contains("Away=Lunch") && rows.contains("Away=Meeting")) << rows.join(",").toStdString();
    }
    // Two states of one display name: the stored name decides.
    state->put_Data(Bstr(u"2|6|Status|0|7|Meeting|10|StatusType|1|3|"));
    {
        CPropertySheet sheet("Status");
        auto* page = Open<CChangeStatusPage>(state.Get(), sheet);
        EXPECT_EQ(page->StatusBox()->currentText(), "Away");
        EXPECT_EQ(page->StatusBox()->currentData().toString(), "Meeting");
    }
    // A status the distributor does not list: nothing selected, saved empty, StatusType kept.
    state->put_Data(Bstr(u"2|6|Status|0|4|Gone|10|StatusType|1|3|"));
    CPropertySheet sheet("Status");
    auto* page = Open<CChangeStatusPage>(state.Get(), sheet);
    EXPECT_EQ(page->StatusBox()->currentIndex(), -1);
    // The case touches no control, so it marks the page modified itself before Apply.
    page->SetModified(true);
    EXPECT_TRUE(sheet.Apply());
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"2|6|Status|0|0||10|StatusType|1|3|"));
}

TEST_F(AgentPages, NotCreatedWhileTheDistributorIsStopped)
{
    // Withdraws the connection's class only. The fixture's administrator session stays open, so it
    // is a new connection that cannot be made.
    distributor.Stop();
    const std::pair<const char*, Platform::CreatorFn> classes[] = {
        {"RegisterAgent", &Platform::CreatorOf<CRegisterAgent>},
        {"ChangeAgentStatus", &Platform::CreatorOf<CChangeStatus>},
        {"ReportIVRActivity", &Platform::CreatorOf<CReportIVRActivity>},
        {"LeaveVoiceMail", &Platform::CreatorOf<CLeaveVoiceMail>},
    };
    for (const auto& [name, create] : classes) {
        // Starts as a non-null value, so the check below proves that the creator cleared it on
        // failure.
        void* made = reinterpret_cast<void*>(1);
        EXPECT_TRUE(Platform::FAILED(create(nullptr, KELvo::IFlowStep::iid, &made))) << name;
        EXPECT_EQ(made, nullptr) << name;
    }
}

TEST_F(AgentPages, StatusMapTakesTheIvrActivitiesOnly)
{
    // Registered out of order and beside a state without the ivr__ prefix: the map has to drop
    // Coffee and give ivr__a before ivr__b.
    RegisterAgentState(u"ivr__b", u"Second");
    RegisterAgentState(u"ivr__a", u"First");
    RegisterAgentState(u"Coffee", u"Coffee");
    CStatusMapIVR ivr(KELvo::Acd::ACDObjectsType_Agent);
    ivr.Load(ConnectToDistributor().Get());
    QStringList names;
    for (const auto& [name, entry] : ivr.Entries()) names << name + "=" + entry.DisplayName;
    EXPECT_EQ(names, (QStringList{"ivr__a=First", "ivr__b=Second"}));
}

// Each malformed answer has to end Load with E_FAIL and a description of the check that failed,
// and has to leave the page's box empty.
TEST_F(AgentPages, AStatusListThatIsNoListOfTextsIsRefused)
{
    struct Case {
        const char* what;
        Platform::Variant answer;
        const char* description;
    };
    // The name is expected in element 0 and the display name in element 1, so a number in element
    // 0 fails the first text check.
    Platform::SafeArray numbers(Platform::VT_VARIANT, 3);
    numbers.Put({0}, Platform::Variant(std::int32_t{1}));
    // Here the name is a proper text, so Load gets past element 0 and fails on the display name in
    // element 1.
    Platform::SafeArray noDisplay(Platform::VT_VARIANT, 3);
    noDisplay.Put({0}, Platform::Variant(Bstr(u"Ready")));
    noDisplay.Put({1}, Platform::Variant(std::int32_t{1}));
    Case cases[] = {
        {"not an array", Platform::Variant(std::int32_t{7}), "Assertion failed - vtArray.vt == (VT_ARRAY|VT_VARIANT)"},
        {"a number for the name", Platform::Variant::FromArray(std::move(numbers)), "Assertion failed - data[i].vt == VT_BSTR"},
        {"a number for the display name", Platform::Variant::FromArray(std::move(noDisplay)),
         "Assertion failed - data[i+1].vt == VT_BSTR"},
    };
    for (Case& c : cases) {
        // Only connections made after this call give the answer, so it comes before Load connects.
        // Each round replaces the registration of the round before.
        distributor.AnswerRegisteredStates(c.answer);
        CStatusMap map(KELvo::Acd::ACDObjectsType_Agent);
        try {
            map.Load(ConnectToDistributor().Get());
            // Reached only when Load returns without throwing, so a malformed list that is
            // accepted fails the case.
            ADD_FAILURE() << c.what;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_FAIL) << c.what;
            EXPECT_EQ(e.Description().Utf8(), c.description) << c.what;
        }
        // The status page then shows no status.
        auto state = CChangeStatus::Make();
        CPropertySheet sheet("Status");
        auto* page = Open<CChangeStatusPage>(state.Get(), sheet);
        EXPECT_EQ(page->StatusBox()->count(), 0) << c.what;
    }
}

TEST_F(AgentPages, Screenshots)
{
    namespace Log = Platform::EventLog;
    editor->names[-1] = Bstr(u"Agent desk");
    Testing::StatePictures::InBothLanguages([&](const char* suffix) {
        // Both actions are made anew for each suffix and held here, because the array below keeps
        // plain pointers.
        auto reg = CRegisterAgent::Make();
        auto status = CChangeStatus::Make();
        const std::pair<KELvo::IFlowStep*, const char*> pages[] = {
            {reg.Get(), "RegisterAgent"}, {status.Get(), "ChangeAgentStatus"}};
        for (const auto& [state, name] : pages) {
            state->Advise(editor.Get());
            // -1 stands for the action's own pages and 0 for its transition, so two actions give
            // four calls for each suffix, the first named RegisterAgent-General.
            for (auto [shown, kind] : {std::pair{-1, "General"}, std::pair{0, "Transition"}})
                Testing::StatePictures::Pages(state, shown, QString("%1-%2").arg(name, kind), suffix);
        }
    });
}

} // namespace
