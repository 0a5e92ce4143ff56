// The menu's state: its Data of five values, its key transitions one per key sequence and
// its validation, without widgets.
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

const char16_t kNewMenu[] = u"5|4|Data|0|21|0|0|0||0|7000|3|5000||11|ServiceName|0|0||16|SequencesToStore|0|2|0||"
                            u"8|Greeting|0|2|0||8|Reminder|0|2|0||";

std::string DataOf(CAAMenu* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data.Utf8();
}

std::string NameOf(CAAMenu* state, std::int32_t n)
{
    Bstr name;
    EXPECT_EQ(state->get_HardDisplayName(n, &name), Platform::S_OK);
    return name.Utf8();
}

std::string ValidationOf(CAAMenu* state, std::int32_t n)
{
    Bstr text;
    state->Validate(n, &text);
    return text.Utf8();
}

std::vector<std::u16string> Strings(const StringList& list) { return {list.begin(), list.end()}; }

std::int32_t Real(CAAMenu* state, std::int32_t shown)
{
    std::int32_t real = -5;
    EXPECT_EQ(state->RealTransitionNumber(shown, &real), Platform::S_OK);
    return real;
}

class MenuState : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
        state->Advise(editor.Get());
    }
    void TearDown() override { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }

    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAAMenu> state = CAAMenu::Make();
};

TEST_F(MenuState, NewMenuDataNamesAndValidation)
{
    EXPECT_EQ(DataOf(state.Get()), Bstr(kNewMenu).Utf8());
    ASSERT_EQ(state->put_Data(Bstr(kNewMenu)), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), Bstr(kNewMenu).Utf8());
    EXPECT_EQ(NameOf(state.Get(), -1), "Menu");
    EXPECT_EQ(NameOf(state.Get(), 0), "On end of attempts");
    EXPECT_EQ(NameOf(state.Get(), 1), "On timeout");
    EXPECT_EQ(NameOf(state.Get(), 2), "On \"1\"");  // the key the next AddChildItem gives
    Bstr url;
    state->get_ServiceBlockURL(&url);
    EXPECT_EQ(url, Bstr(u"KELvo.ORB:!{0E9A85A1-089C-49e1-8B31-DD67505F35C8}"));
    std::int32_t low = 0, high = 0;
    state->get_MinChildItemCount(&low);
    state->get_MaxChildItemCount(&high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 1000);
    EXPECT_EQ(ValidationOf(state.Get(), -1), "First prompt is not specified.");
    EXPECT_EQ(ValidationOf(state.Get(), 0), "");
}

TEST_F(MenuState, KeysAddedAndDeletedWithTheirTransitions)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(Strings(state->keys), (std::vector<std::u16string>{u"1", u"2", u"3"}));
    EXPECT_EQ(state->sequencesToStore.size(), 3u);
    // Without a timeout the first key is shown 1.
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 1 null null -1", "InsertTransition 2 null null -1",
                                                           "InsertTransition 3 null null -1"}));
    editor->calls.clear();
    EXPECT_EQ(state->DeleteChildItem(2), Platform::S_OK);  // the transition of "2"
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 2"}));
    EXPECT_EQ(Strings(state->keys), (std::vector<std::u16string>{u"1", u"3"}));
    EXPECT_EQ(state->sequencesToStore.size(), 2u);
    editor->calls.clear();
    EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(Strings(state->keys), (std::vector<std::u16string>{u"1", u"3", u"2"}));
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 3 null null -1"}));

    // The end of attempts stays; a number past the keys is refused.
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
    EXPECT_EQ(state->DeleteChildItem(4), Platform::E_FAIL);
    EXPECT_EQ(state->keys.size(), 3u);
}

TEST_F(MenuState, NamesAndNumbersOfTheTransitions)
{
    ASSERT_EQ(state->put_Data(Bstr(u"1|4|Data|0|30|0|2|1|1|2|*0|0||0|7000|3|5000|")), Platform::S_OK);
    struct Case {
        std::int32_t real;
        const char* name;
    };
    for (const Case& c : {Case{2, "On \"1\""}, Case{3, "On \"*0\""}, Case{4, "On \"2\""}, Case{5, "On \"2\""}})
        EXPECT_EQ(NameOf(state.Get(), c.real), c.name) << c.real;

    // Timeout 0: shown 1 is the first key; with a timeout "On timeout" comes first.
    EXPECT_EQ(state->timeout, 0);
    EXPECT_EQ(Real(state.Get(), 0), 0);
    EXPECT_EQ(Real(state.Get(), 1), 2);
    EXPECT_EQ(Real(state.Get(), 2), 3);
    state->SetTransitionEnabled(1, true);
    EXPECT_EQ(state->timeout, 30000);
    EXPECT_EQ(Real(state.Get(), 1), 1);
    EXPECT_EQ(Real(state.Get(), 2), 2);
    state->timeout = 12000;
    state->SetTransitionEnabled(1, true);
    EXPECT_EQ(state->timeout, 12000);  // an existing timeout is kept

    // Deleting "On timeout" switches it off.
    EXPECT_EQ(state->DeleteChildItem(1), Platform::S_OK);
    EXPECT_EQ(state->timeout, 0);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 1"}));
    EXPECT_EQ(state->keys.size(), 2u);
}

TEST_F(MenuState, DataReadByPosition)
{
    // The nested Data with two keys, then the other values as the text has them.
    const std::u16string data = u"4|Data|0|29|0|2|1|1|1|2|0||0|7000|3|5000||";
    const std::u16string service = u"11|ServiceName|0|1|S|";
    struct Case {
        std::u16string text;
        std::vector<std::u16string> stored;
    };
    const Case cases[] = {
        // Four values: the buffer texts padded or cut to one per key.
        {u"4|" + data + service + u"16|SequencesToStore|0|6|1|1|a||8|Greeting|0|2|0||", {u"a", u""}},
        {u"4|" + data + service + u"16|SequencesToStore|0|14|3|1|a|1|b|1|c||8|Greeting|0|2|0||", {u"a", u"b"}},
        {u"2|" + data + service, {u"", u""}},
        // Five values: taken as they are.
        {u"5|" + data + service + u"16|SequencesToStore|0|6|1|1|a||8|Greeting|0|2|0||8|Reminder|0|2|0||", {u"a"}},
    };
    for (const Case& c : cases) {
        auto menu = CAAMenu::Make();
        ASSERT_EQ(menu->put_Data(Bstr(c.text)), Platform::S_OK);
        EXPECT_EQ(Strings(menu->keys), (std::vector<std::u16string>{u"1", u"2"})) << Bstr(c.text).Utf8();
        EXPECT_EQ(Strings(menu->sequencesToStore), c.stored) << Bstr(c.text).Utf8();
        EXPECT_EQ(menu->serviceName, Bstr(u"S"));
    }
    // A first value that is not a text counts as absent: the keys stay.
    auto menu = CAAMenu::Make();
    menu->AddChildItem();
    ASSERT_EQ(menu->put_Data(Bstr(u"1|4|Data|1|7|")), Platform::S_OK);
    EXPECT_EQ(Strings(menu->keys), (std::vector<std::u16string>{u"1"}));
    EXPECT_EQ(menu->sequencesToStore.size(), 1u);
}

// The menu's Data as the run-time menu block's test reads it: keys "1" and "5?" (storing the
// digit typed for "?"), a timeout, and one greeting and reminder prompt.
TEST(MenuGolden, DataWrittenAsTheRunTimeReadsIt)
{
    std::FILE* file = std::fopen(KELVO_MENU_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    std::string golden(512, '\0');
    golden.resize(std::fread(golden.data(), 1, golden.size(), file));
    std::fclose(file);

    auto state = CAAMenu::Make();
    state->AddChildItem();
    state->AddChildItem();
    state->keys[1] = u"5?";
    state->sequencesToStore[1] = u"?";
    state->legacyPrompts.resize(2);
    state->invalidKeyPrompt = u"Menu\\Wrong";
    state->timeout = 20000;
    state->greeting.push_back(u"Menu\\Hello");
    state->reminder.push_back(u"Menu\\Again");
    EXPECT_EQ(DataOf(state.Get()), golden);
    auto other = CAAMenu::Make();
    ASSERT_EQ(other->put_Data(Bstr::FromUtf8(golden)), Platform::S_OK);
    EXPECT_EQ(DataOf(other.Get()), golden);
}

} // namespace
