// The extension dialer's state: its twelve positional values, without widgets.
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

// Reads the Data and reports a failed call without ending the test, so the caller's comparison
// still runs.
Bstr DataOf(CAAExtDialer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

// A count of 12, then for each value the length of its name, the name, a type and the value. Type
// 1 is followed by an integer, as in 7|Timeout|1|30000|, and type 0 by a text with its own length
// first, so an empty text is written 0|0||.
const char16_t kDefaults[] = u"12|11|ServiceName|0|0||6|Prompt|0|0||11|ErrorPrompt|0|0||7|Timeout|1|30000|"
                             u"17|EnableOptionsMenu|1|0|13|EnableTimeout|1|0|15|ContinuesPrompt|0|0||"
                             u"14|AttemptsNumber|1|3|14|ContinuesPause|1|7000|10|TransferTo|1|0|"
                             u"17|DialByNameEnabled|1|0|17|ClearDigitsBuffer|1|0|";

TEST(PromptIdentifiers, SplitAndJoin)
{
    struct Case {
        const char16_t* text;
        const char16_t* service;
        const char16_t* item;
    };
    // Only the first backslash divides, so "a\b\c" keeps "b\c" as its item. The fallback service
    // "Old" is used for a bare item alone: a leading backslash states an empty service, and an
    // empty text names no prompt at all.
    for (const Case& c : {Case{u"Voice\\hello", u"Voice", u"hello"}, Case{u"hello", u"Old", u"hello"},
                          Case{u"\\hello", u"", u"hello"}, Case{u"Voice\\", u"Voice", u""},
                          Case{u"a\\b\\c", u"a", u"b\\c"}, Case{u"", u"", u""}}) {
        const PromptId id = SplitPromptId(Bstr(c.text), Bstr(u"Old"));
        EXPECT_EQ(id.service, Bstr(c.service)) << Bstr(c.text).Utf8();
        EXPECT_EQ(id.item, Bstr(c.item)) << Bstr(c.text).Utf8();
    }
    // Two empty or null parts give an empty text, not a lone backslash. With one part missing the
    // backslash stays, so that splitting "Voice\" or "\hello" gives back the same two parts.
    EXPECT_EQ(JoinPromptId(Bstr(u""), Bstr(u"")), Bstr(u""));
    EXPECT_EQ(JoinPromptId(Bstr(), Bstr()), Bstr(u""));
    EXPECT_EQ(JoinPromptId(Bstr(u"Voice"), Bstr(u"")), Bstr(u"Voice\\"));
    EXPECT_EQ(JoinPromptId(Bstr(u""), Bstr(u"hello")), Bstr(u"\\hello"));
}

TEST(ExtDialerState, TheTwelveValuesByPosition)
{
    auto state = CAAExtDialer::Make();
    EXPECT_EQ(DataOf(state.Get()), Bstr(kDefaults));
    struct Case {
        const char16_t* data;
        std::function<void(const CAAExtDialer&)> check;
    };
    const Case cases[] = {
        // The first three only: the rest keep their defaults.
        {u"3|11|ServiceName|0|5|Voice|6|Prompt|0|2|hi|11|ErrorPrompt|0|3|bad|",
         [](const CAAExtDialer& s) {
             EXPECT_EQ(s.serviceName, Bstr(u"Voice"));
             EXPECT_EQ(s.prompt, Bstr(u"hi"));
             EXPECT_EQ(s.errorPrompt, Bstr(u"bad"));
             // This and the next value were not in the data and so come from the defaults.
             EXPECT_EQ(s.timeout, 30000);
             EXPECT_EQ(s.attemptsNumber, 3);
         }},
        // Other names, the same positions; the enable values as stored; an integer where a text
        // belongs keeps the text.
        {u"12|1|a|1|7|1|b|0|1|p|1|c|0|1|e|1|d|1|5000|1|e|1|2|1|f|1|0|1|g|0|1|r|1|h|1|9|1|i|1|2500|1|j|1|3|1|k|1|1|"
         u"1|l|1|1|",
         [](const CAAExtDialer& s) {
             // The first value is the integer 7 where a text is expected. It is skipped without an
             // error and the values after it keep their places.
             EXPECT_EQ(s.serviceName, Bstr(u""));
             EXPECT_EQ(s.prompt, Bstr(u"p"));
             EXPECT_EQ(s.errorPrompt, Bstr(u"e"));
             EXPECT_EQ(s.timeout, 5000);
             // Enable values are not reduced to 0 or 1: the 2 is kept as read.
             EXPECT_EQ(s.enableOptionsMenu, 2);
             EXPECT_EQ(s.enableTimeout, 0);
             EXPECT_EQ(s.continuesPrompt, Bstr(u"r"));
             EXPECT_EQ(s.attemptsNumber, 9);
             EXPECT_EQ(s.continuesPause, 2500);
             EXPECT_EQ(s.transferTo, 3);
             EXPECT_EQ(s.clearDigitsBuffer, 1);
         }},
    };
    for (const Case& c : cases) {
        // A new state for each case, so that a default seen in the checks cannot be a value left
        // over from the case before.
        auto fresh = CAAExtDialer::Make();
        ASSERT_EQ(fresh->put_Data(Bstr(c.data)), Platform::S_OK);
        c.check(*fresh.Get());
    }
    // Null data is no error and leaves the defaults in place.
    EXPECT_EQ(state->put_Data(Bstr()), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), Bstr(kDefaults));
}

} // namespace
