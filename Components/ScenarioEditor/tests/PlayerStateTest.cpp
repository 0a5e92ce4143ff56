// The Prompt action's state: its Data and its validation, without widgets.
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::FakeTransitionConfigurator;

Bstr DataOf(CAAPlayer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(PlayerState, ReadsItsValuesByPositionAndWritesThemBackExactly)
{
    auto state = CAAPlayer::Make();
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"4|6|Prompt|0|0||7|Service|0|0||11|IsStoppable|1|0|17|ClearDigitsBuffer|1|0|"));

    const Bstr stored(u"4|6|Prompt|0|5|hello|7|Service|0|5|Sales|11|IsStoppable|1|1|17|ClearDigitsBuffer|1|0|");
    ASSERT_EQ(state->put_Data(stored), Platform::S_OK);
    EXPECT_EQ(state->prompt, Bstr(u"hello"));
    EXPECT_EQ(state->service, Bstr(u"Sales"));
    EXPECT_EQ(state->isStoppable, 1);
    EXPECT_EQ(DataOf(state.Get()), stored);

    struct Case {
        const char16_t* data;
        const char16_t* prompt;
        const char16_t* service;
        std::int32_t stoppable;
    };
    // From hello / Sales / 1 each time.
    const Case cases[] = {
        // Other names in the same positions; the fourth value is not read.
        {u"4|1|a|0|3|bye|1|b|0|4|Help|1|c|1|0|1|d|1|9|", u"bye", u"Help", 0},
        // Fewer values: the positions missing keep their settings.
        {u"1|6|Prompt|0|3|bye|", u"bye", u"Sales", 1},
        // A value of the wrong type keeps its setting.
        {u"3|6|Prompt|1|5|7|Service|0|4|Help|11|IsStoppable|0|1|0|", u"hello", u"Help", 1},
        // Nothing at all changes nothing.
        {u"", u"hello", u"Sales", 1},
    };
    for (const Case& c : cases) {
        state->put_Data(stored);
        state->put_Data(Bstr(c.data));
        EXPECT_EQ(state->prompt, Bstr(c.prompt)) << Bstr(c.data).Utf8();
        EXPECT_EQ(state->service, Bstr(c.service)) << Bstr(c.data).Utf8();
        EXPECT_EQ(state->isStoppable, c.stoppable) << Bstr(c.data).Utf8();
    }
}

TEST(PlayerState, ValidatesThePromptAndAsksTheRepositoryOnlyWithAService)
{
    auto state = CAAPlayer::Make();
    Bstr text;
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_FALSE);
    EXPECT_EQ(text, Bstr(u"Prompt is not specified."));
    EXPECT_EQ(state->Validate(0, &text), Platform::S_OK);
    // No repository is registered in this program: asking it would fail the call.
    state->prompt = Bstr(u"hello");
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_OK);
    EXPECT_TRUE(text.IsNull());
    state->service = Bstr(u"Sales");
    const Platform::HRESULT hr = state->Validate(-1, &text);
    EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
    // The check made the module's pool; it goes with the test.
    SetPromptVaultConnectionPool(nullptr);
    Bstr name;
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Prompt"));
    state->get_HardDisplayName(0, &name);
    EXPECT_EQ(name, Bstr(u"After playback"));
}

} // namespace
