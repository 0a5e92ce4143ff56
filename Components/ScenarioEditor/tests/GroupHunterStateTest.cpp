// The group hunter's state: its Data and its time-out exit, without widgets.
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"
#include "Platform/Com/ErrorInfo.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

// Checks the group hunter's state through its own interface: the Data string it writes and reads
// back, validation, and the removal of its time-out exit. This helper fetches the Data string for
// the comparisons. Strings written by one state are loaded into others, and partial strings are
// then put over them to show which values survive. The exit is tested last, because deleting it
// sets the time-out to 0.
Bstr DataOf(CAAGroupHunter* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(GroupHunterState, ItsDataAndItsTimeoutExit)
{
    auto state = CAAGroupHunter::Make();
    const Bstr fresh(u"5|4|Data|0|2|0||7|Timeout|1|0|4|Mode|1|0|9|Treatment|1|2|17|SingleCallTimeout|1|60000|");
    EXPECT_EQ(DataOf(state.Get()), fresh);
    state->lines = {Bstr(u"Proxy1"), Bstr(u"Proxy|2")};
    state->timeout = 30000;
    const Bstr stored = DataOf(state.Get());
    // The length 21 covers "2|6|Proxy1|7|Proxy|2|". Since each name is preceded by its length, the
    // bar inside "Proxy|2" is read as part of the name.
    EXPECT_EQ(stored, Bstr(u"5|4|Data|0|21|2|6|Proxy1|7|Proxy|2||7|Timeout|1|30000|4|Mode|1|0|9|Treatment|1|2|"
                           u"17|SingleCallTimeout|1|60000|"));
    auto back = CAAGroupHunter::Make();
    back->put_Data(stored);
    EXPECT_EQ(back->lines, state->lines);
    EXPECT_EQ(back->timeout, 30000);

    struct Case {
        const char16_t* data;
        std::size_t lines;
        std::int32_t timeout, mode, treatment, single;
    };
    for (const Case& c : {Case{u"1|4|Data|0|9|1|3|abc||", 1, 30000, 0, 2, 60000},  // only the list
                          Case{u"2|4|Data|1|7|7|Timeout|1|0|", 0, 0, 0, 2, 60000},  // no text: no list
                          Case{u"", 2, 30000, 0, 2, 60000}}) {                        // nothing changes
        // Each case starts from two lines and a time-out of 30000, so a field absent from the
        // second string shows the earlier value: the first case replaces the list and keeps 30000.
        auto s = CAAGroupHunter::Make();
        s->put_Data(stored);
        s->put_Data(Bstr(c.data));
        EXPECT_EQ(s->lines.size(), c.lines) << Bstr(c.data).Utf8();
        EXPECT_EQ(s->timeout, c.timeout);
        EXPECT_EQ(s->mode, c.mode);
        EXPECT_EQ(s->treatment, c.treatment);
        EXPECT_EQ(s->singleCallTimeout, c.single);
    }

    Bstr text;
    EXPECT_EQ(CAAGroupHunter::Make()->Validate(-1, &text), Platform::S_FALSE);
    EXPECT_EQ(text, Bstr(u"Users list is empty."));
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_OK);

    auto editor = Testing::FakeTransitionConfigurator::Make();
    state->Advise(editor.Get());
    EXPECT_EQ(state->AddChildItem(), Platform::E_FAIL);
    // Only item 1, the time-out exit, can be deleted; 0 gives S_FALSE and 2 fails. Neither refusal
    // reaches the editor, which records a single "Delete 1".
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(2), Platform::E_FAIL);
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_OK);
    EXPECT_EQ(state->timeout, 0);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 1"}));
    Bstr name;
    state->get_HardDisplayName(-1, &name);
    EXPECT_EQ(name, Bstr(u"Group Hunter"));
}

} // namespace
