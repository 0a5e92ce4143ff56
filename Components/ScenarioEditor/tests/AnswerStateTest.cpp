// The Answer action's state: no Data, one transition and its fixed names, without widgets.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::FakeTransitionConfigurator;

TEST(AnswerState, HasNoDataOneTransitionAndFixedNames)
{
    auto state = CAAAnswer::Make();
    Bstr data(u"x");
    // Scenario data is accepted with S_OK and dropped: get_Data below still replaces the "x" with
    // a null string.
    EXPECT_EQ(state->put_Data(Bstr(u"2|6|Prompt|0|2|12|11|IsStoppable|1|1|")), Platform::S_OK);
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    EXPECT_TRUE(data.IsNull());
    struct Case {
        std::int32_t n;
        const char16_t* name;
    };
    // -1 and -7 both name the action itself, 0 names its one exit, and 1 lies past that exit, so
    // the name is null while the call still returns S_OK.
    for (const Case& c : {Case{-1, u"Answer"}, Case{-7, u"Answer"}, Case{0, u"On default"}, Case{1, nullptr}}) {
        // Filled beforehand so that a call leaving the out parameter alone would fail the
        // comparison.
        Bstr name(u"stale");
        EXPECT_EQ(state->get_HardDisplayName(c.n, &name), Platform::S_OK);
        EXPECT_EQ(name, Bstr(c.name)) << c.n;
    }
    Bstr url, error(u"x");
    state->get_ServiceBlockURL(&url);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{5A0F3A29-FCBC-49b8-BCCC-1C2BF659EA82}"));
    EXPECT_EQ(state->Validate(-1, &error), Platform::S_OK);
    EXPECT_TRUE(error.IsNull());
    // Zero differs from the expected results, so an out parameter left unwritten shows up.
    std::int32_t min = 0, max = 0, category = 0;
    state->get_MinChildItemCount(&min);
    state->get_MaxChildItemCount(&max);
    state->get_Category(&category);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(max, 1);
    EXPECT_EQ(category, 1);
}

} // namespace
