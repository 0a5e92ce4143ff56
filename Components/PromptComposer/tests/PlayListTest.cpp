// The play list: entries in the order of Add, the prompt it is built for, handing the
// entries over, and the lists an assembler starts from.
#include "Components/PromptComposer/PlayList.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

namespace KELvo::PromptComposer {
namespace {

using namespace Platform;

// Turns a play list into strings that compare in one step; a wrong type becomes a visible text
// instead of a crash. The lower bound starts at -1, so a GetLBound that writes nothing fails the
// check for 0.
std::vector<std::string> Entries(const Variant& list)
{
    std::vector<std::string> out;
    if (list.Type() != (VT_ARRAY | VT_VARIANT)) return {"(not an array of variants)"};
    LONG lower = -1;
    list.Array()->GetLBound(1, &lower);
    EXPECT_EQ(lower, 0);
    for (const Variant& v : list.Array()->Elements()) out.push_back(v.Type() == VT_BSTR ? v.Str().Utf8() : "(not a string)");
    return out;
}

// Builds an array of variants, the one element type InitItems accepts below, and moves it into the
// result.
Variant ArrayOf(std::initializer_list<const char16_t*> items)
{
    SafeArray array(VT_VARIANT, static_cast<ULONG>(items.size()));
    LONG i = 0;
    for (const char16_t* item : items) array.Put({i++}, Variant(item));
    return Variant::FromArray(std::move(array));
}

TEST(PlayListTest, EntriesComeOutInOrderAndTheListIsEmptyAfterwards)
{
    ComPtr<CPlayList> list = CPlayList::Make();
    Variant id;
    ASSERT_EQ(list->get_ID(&id), S_OK);
    // Before any definition is set, the ID is already an empty string, not an empty variant.
    EXPECT_EQ(id.Type(), VT_BSTR);
    EXPECT_EQ(id.Str().Utf8(), "");
    ASSERT_EQ(list->SetPromptDefinition(Bstr(u"x"), 1033), S_OK);
    for (const char16_t* entry : {u"a.wav", u"b.wav", u"c.wav"}) ASSERT_EQ(list->Add(Bstr(entry)), S_OK);
    std::int32_t language = 0;
    ASSERT_EQ(list->get_ID(&id), S_OK);
    ASSERT_EQ(list->get_Language(&language), S_OK);
    EXPECT_EQ(id.Str().Utf8(), "x");
    EXPECT_EQ(language, 1033);

    Variant out;
    // Handing over the entries also resets the list: the ID goes back to an empty string and the
    // language to 0, as checked below.
    ASSERT_EQ(list->GetPlayList(&out), S_OK);
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));
    ASSERT_EQ(list->get_ID(&id), S_OK);
    ASSERT_EQ(list->get_Language(&language), S_OK);
    EXPECT_EQ(id.Str().Utf8(), "");
    EXPECT_EQ(language, 0);
    Variant again;
    ASSERT_EQ(list->GetPlayList(&again), S_OK);
    EXPECT_EQ(Entries(again), std::vector<std::string>{}) << "an empty array, not VT_EMPTY";
    // The entries go into an empty variant or an array by reference, nowhere else.
    Variant taken(std::int32_t{5});
    // The variant already holds an integer, so the call refuses it.
    EXPECT_EQ(list->GetPlayList(&taken), E_INVALIDARG);
    ASSERT_EQ(list->Add(Bstr(u"d.wav")), S_OK);
    // The target starts with three elements, yet one entry comes out at the end: the call replaces
    // the array and does not fill its slots.
    SafeArray target(VT_VARIANT, 3);
    Variant byRef = Variant::ByRef(VT_ARRAY | VT_VARIANT, &target);
    ASSERT_EQ(list->GetPlayList(&byRef), S_OK);
    EXPECT_EQ(Entries(Variant::FromArray(target)), std::vector<std::string>{"d.wav"});
}

TEST(PlayListTest, AListStartsFromTheGivenEntries)
{
    // An empty or null variant starts an empty list, and an array's entries come before those
    // added later. An array of strings is refused although it is an array, because its elements
    // aren't variants.
    struct Case {
        const char* what;
        Variant from;
        HRESULT expected;
        std::vector<std::string> entries;
    } cases[] = {
        {"empty", Variant(), S_OK, {"new"}},
        {"null", Variant::Null(), S_OK, {"new"}},
        {"array", ArrayOf({u"in1", u"in2"}), S_OK, {"in1", "in2", "new"}},
        {"string", Variant(u"x"), E_INVALIDARG, {}},
        {"array of strings", Variant::FromArray(SafeArray(VT_BSTR, 1)), E_INVALIDARG, {}},
    };
    for (Case& c : cases) {
        ComPtr<CPlayList> list = CPlayList::Make();
        // Noted before the call, since InitItems empties the variant when it takes the array over.
        const bool array = c.from.IsArray();
        ASSERT_EQ(list->InitItems(&c.from), c.expected) << c.what;
        if (c.expected != S_OK) continue;
        if (array) EXPECT_TRUE(c.from.IsEmpty()) << c.what << ": the array is taken over";
        ASSERT_EQ(list->Add(Bstr(u"new")), S_OK);
        Variant out;
        ASSERT_EQ(list->GetPlayList(&out), S_OK);
        EXPECT_EQ(Entries(out), c.entries) << c.what;
    }
    // Without an assembler there is nobody to ask.
    ComPtr<CPlayList> orphan = CPlayList::Make();
    // Starts as true, so the false checked below must have been written by the failing call.
    VARIANT_BOOL current = VARIANT_TRUE;
    EXPECT_EQ(orphan->CheckPrompt(Bstr(u"x"), 1033, &current), E_FAIL);
    EXPECT_EQ(current, VARIANT_FALSE);
}

} // namespace
} // namespace KELvo::PromptComposer
