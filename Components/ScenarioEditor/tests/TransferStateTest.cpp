// The call transfer's state: its Data and its two exits switched together, without widgets.
#include "Components/ScenarioEditor/FlowStep/TransferState.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

// A failing get_Data is recorded but does not end the test, and the text returned is then whatever
// the call left in data.
Bstr DataOf(CAATransfer* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data;
}

TEST(TransferState, StoresTheTypedAndTheDialableNumber)
{
    auto state = CAATransfer::Make();
    // The text begins with the count of values. Each value has its name's length, its name and a
    // type: 0 is followed by a length and a text, 1 by a number. So "15|NoAnswerTimeout|1|60" is
    // the number 60 under a name of 15 characters.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"7|18|DestinationAddress|0|0||9|UIAddress|0|0||17|EnableTransitions|1|0|"
                                        u"15|NoAnswerTimeout|1|60|9|Treatment|1|2|8|CallerID|0|0||12|CallerIDName|0|0||"));
    state->transferTo = Bstr(u"+7 (495) 123-45-67");
    EXPECT_EQ(DialableForm(state->transferTo), Bstr(u"7 495 123-45-67"));
    // The first value holds the dialable form, 15 characters without the plus and the brackets.
    // The second holds the 18 characters as typed.
    EXPECT_EQ(DataOf(state.Get()), Bstr(u"7|18|DestinationAddress|0|15|7 495 123-45-67|9|UIAddress|0|18|+7 (495) 123-45-67|"
                                        u"17|EnableTransitions|1|0|15|NoAnswerTimeout|1|60|9|Treatment|1|2|"
                                        u"8|CallerID|0|0||12|CallerIDName|0|0||"));
    // A long text keeps the first 259 dialable characters.
    EXPECT_EQ(DialableForm(Bstr(std::u16string(300, u'5'))).Length(), 259u);

    struct Case {
        const char16_t* data;
        const char16_t* transferTo;
        std::int32_t enable;
    };
    // Values are found by position, as the names a, b and c show. The second one, "(101)", wins
    // over the first, but if it is absent or a number the first is used. A third value of 5 is
    // read as 1, and a text "5" there counts as 0.
    for (const Case& c : {Case{u"1|18|DestinationAddress|0|3|101|", u"101", 0},
                          Case{u"3|1|a|0|3|101|1|b|0|5|(101)|1|c|1|5|", u"(101)", 1},
                          Case{u"3|1|a|0|3|101|1|b|1|7|1|c|0|1|5|", u"101", 0}}) {
        auto fresh = CAATransfer::Make();
        fresh->put_Data(Bstr(c.data));
        EXPECT_EQ(fresh->transferTo, Bstr(c.transferTo)) << Bstr(c.data).Utf8();
        EXPECT_EQ(fresh->enableTransitions, c.enable) << Bstr(c.data).Utf8();
    }
    Bstr text;
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_OK);
    state->transferTo = Bstr(u"");
    // An empty number is reported by S_FALSE and a text, not by an error code.
    EXPECT_EQ(state->Validate(-1, &text), Platform::S_FALSE);
    EXPECT_EQ(text, Bstr(u"Extension is not specified."));
}

TEST(TransferState, BothExitsGoTogether)
{
    auto state = CAATransfer::Make();
    auto editor = Testing::FakeTransitionConfigurator::Make();
    state->Advise(editor.Get());
    // A fresh state has its exits off, so there is nothing to delete.
    EXPECT_EQ(state->DeleteChildItem(-1), Platform::S_FALSE);
    state->put_Data(Bstr(u"3|1|a|0|3|101|1|b|0|3|101|1|c|1|5|"));
    // Starts at a value that cannot be the answer, so an output left unwritten would show.
    std::int32_t real = -5;
    state->RealTransitionNumber(1, &real);
    EXPECT_EQ(real, 1);
    // Deleting "On no answer" removes "On busy" too.
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_OK);
    EXPECT_EQ(state->enableTransitions, 0);
    // The higher number goes first, so deleting it does not shift the 0 that is still to be
    // deleted.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 1", "Delete 0"}));
    // Exit 2 cannot be deleted, and it keeps its name after the other two have gone.
    EXPECT_EQ(state->DeleteChildItem(2), Platform::E_FAIL);
    Bstr name;
    state->get_HardDisplayName(2, &name);
    EXPECT_EQ(name, Bstr(u"On error"));
}

} // namespace
