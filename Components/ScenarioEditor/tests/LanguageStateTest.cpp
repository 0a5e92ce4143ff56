// The language switcher's state: its one value, without widgets.
#include "Components/ScenarioEditor/FlowStep/LanguageState.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

// Checks that the language state reads and writes its one number through its Data text. The test
// starts from a new state's text, then feeds the same object several layouts, and last asks it for
// its names and its service block URL.
Bstr DataOf(CAALanguage* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(LanguageState, OneValueReadByPosition)
{
    auto state = CAALanguage::Make();
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"1|8|Language|1|1033|"));
    struct Case {
        const char16_t* data;
        std::int32_t language;
    };
    const Case cases[] = {
        {u"1|8|Language|1|1049|", 1049},
        {u"2|1|x|1|1036|8|Language|1|1049|", 1036},  // two values: the first, whatever its name
        {u"1|8|Language|0|4|1049|", 1033},           // a text keeps the language
        {u"", 1033},
    };
    for (const Case& c : cases) {
        // Without this reset the third case would start from the 1036 left by the second, and a
        // text that keeps the language would fail its check.
        state->language = 1033;
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(state->language, c.language) << Bstr(c.data).Utf8();
    }
    Bstr name;
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Language Switcher"));
    state->get_HardDisplayName(0, &name);
    EXPECT_EQ(name, Bstr(u"On default"));
    Bstr url;
    state->get_ServiceBlockURL(&url);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{9FE73192-7905-42c5-A64F-FDAEE903288C}"));
}

} // namespace
