/*
 * Tests the logic behind the name box without any widget, from text to chosen items. TokenizeNames
 * turns the runs of the box into entries, and CNameChoice resolves those entries against a source
 * list, optionally accepting patterns. CheckNames does this for a whole list of entries and calls
 * a callback for the ones that do not resolve. A scripted callback plays the user here, giving
 * prepared replies and recording the names it was asked about.
 */
#include "Components/Mmc/Tally/SelectionNames.h"

#include <gtest/gtest.h>

namespace KELvo::Tally {
namespace {

using Runs = std::vector<NameRun>;
using Entries = std::vector<std::u16string>;

// The flag tells typed text, which is split into names, from a resolved name, which is taken
// literally.
NameRun Typed(std::u16string text) { return {std::move(text), false}; }
NameRun Resolved(std::u16string text) { return {std::move(text), true}; }

TEST(SelectionTokenizerTest, TypedTextSplitsAtSeparatorsAndResolvedRunsStayWhole)
{
    struct Case {
        const char* what;
        Runs runs;
        Entries entries;
    };
    // Typed text splits at semicolons; spaces around an entry are dropped and those inside it are
    // kept, so "a  ;  b ;c" gives a, b and c while "Ann Lee" stays one name. A change between
    // typed and resolved text also ends an entry, even with no separator. Two resolved runs that
    // touch are joined, so the separator between names matters.
    const Case cases[] = {
        {"empty", {}, {}},
        {"only separators", {Typed(u" ; ;  ")}, {}},
        {"inner space kept", {Typed(u"Ann Lee")}, {u"Ann Lee"}},
        {"leading and trailing spaces dropped", {Typed(u"   Ann Lee  ")}, {u"Ann Lee"}},
        {"a; b", {Typed(u"a; b")}, {u"a", u"b"}},
        {"spaces split typed words", {Typed(u"a  ;  b ;c")}, {u"a", u"b", u"c"}},
        {"a resolved run is one entry whatever it holds", {Resolved(u"Lee; Ann  ")}, {u"Lee; Ann  "}},
        {"two resolved runs side by side are one entry", {Resolved(u"Ann"), Resolved(u"Bob")}, {u"AnnBob"}},
        {"typed text right after a resolved run", {Resolved(u"Ann"), Typed(u"bob")}, {u"Ann", u"bob"}},
        {"resolved run right after typed text", {Typed(u"bob"), Resolved(u"Ann")}, {u"bob", u"Ann"}},
        {"pending spaces before a resolved run are dropped", {Typed(u"bob   "), Resolved(u"Ann")}, {u"bob", u"Ann"}},
        {"the box as the dialog writes it", {Resolved(u"Ann"), Typed(u"; "), Resolved(u"Bob Lee"), Typed(u"; carol ")},
         {u"Ann", u"Bob Lee", u"carol"}},
        {"a space after a resolved run closes it", {Resolved(u"Ann"), Typed(u" x y")}, {u"Ann", u"x y"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(TokenizeNames(k.runs), k.entries);
    }
}

class NameChoiceTest : public ::testing::Test {
protected:
    // Ann occurs twice, with keys 1 and 9, to show which of the items a name resolves to.
    const ItemList source_{{u"Ann", u"101", 1}, {u"Bob Lee", u"102", 2}, {u"Ann", u"109", 9}, {u"Carol", u"103", 3}};
};

TEST_F(NameChoiceTest, ResolveTakesASourceItemOrAPatternAndNeverTheSameNameTwice)
{
    // The second argument allows patterns: a name containing * or ? that is then taken without
    // being in the source.
    CNameChoice choice(source_, true);
    EXPECT_TRUE(choice.Resolve(u"Ann"));
    EXPECT_FALSE(choice.Resolve(u"Ann")) << "a duplicate";
    EXPECT_FALSE(choice.Resolve(u"ann")) << "names compare exactly";
    EXPECT_TRUE(choice.Resolve(u"10*"));
    EXPECT_TRUE(choice.Resolve(u"1?3"));
    EXPECT_FALSE(choice.Resolve(u"Dave"));
    // The order is that in which the names were resolved, not that of the source list.
    const ItemList expected{{u"Ann", u"101", 1}, {u"10*", u"", -1}, {u"1?3", u"", -1}};
    EXPECT_EQ(choice.Chosen(), expected) << "the first source item of the name, patterns without address or key";

    CNameChoice strict(source_, false);
    EXPECT_FALSE(strict.Resolve(u"10*")) << "patterns refused";
    EXPECT_TRUE(strict.Resolve(u"Carol"));
    EXPECT_EQ(strict.Chosen(), (ItemList{{u"Carol", u"103", 3}}));
}

// The Invalid Name dialog by script: each answer in turn, and the names it was asked about.
struct ScriptedAsk {
    std::vector<InvalidNameReply> replies;
    std::vector<std::u16string> asked;
    InvalidNameReply operator()(const std::u16string& name)
    {
        // Recorded before the reply is picked, so the index of the current reply is the size minus
        // one.
        asked.push_back(name);
        // A question beyond the script is answered with Cancel. That ends the check, where
        // repeating a Correct reply could make it ask for ever.
        if (asked.size() > replies.size()) return {InvalidNameReply::Cancel, name};
        return replies[asked.size() - 1];
    }
};

TEST_F(NameChoiceTest, CheckNamesAsksAboutEachUnresolvedEntry)
{
    struct Case {
        const char* what;
        Entries entries;
        std::vector<InvalidNameReply> replies;
        bool result;
        std::vector<std::u16string> asked;
        std::vector<std::u16string> chosen;
    };
    // After a Cancel nothing more is asked, but the remaining entries are still resolved: Crol is
    // cancelled, Dave is dropped silently, and Ann is still chosen although the check returns
    // false. A repeated name counts as unresolved, so the second Ann leads to a question.
    const Case cases[] = {
        {"all found, nobody asked", {u"Carol", u"Ann"}, {}, true, {}, {u"Carol", u"Ann"}},
        {"corrected", {u"Ann", u"Crol"}, {{InvalidNameReply::Correct, u"Carol"}}, true, {u"Crol"}, {u"Ann", u"Carol"}},
        {"correct with the name unchanged asks again",
         {u"Crol"},
         {{InvalidNameReply::Correct, u"Crol"}, {InvalidNameReply::Correct, u"Carol"}},
         true,
         {u"Crol", u"Crol"},
         {u"Carol"}},
        {"removed although the box still holds a name",
         {u"Crol", u"Ann"},
         {{InvalidNameReply::Remove, u"Crol"}},
         true,
         {u"Crol"},
         {u"Ann"}},
        {"cancel stops asking and fails",
         {u"Crol", u"Dave", u"Ann"},
         {{InvalidNameReply::Cancel, u"Crol"}},
         false,
         {u"Crol"},
         {u"Ann"}},
        {"the same name twice: the second is asked about",
         {u"Ann", u"Ann"},
         {{InvalidNameReply::Remove, u"Ann"}},
         true,
         {u"Ann"},
         {u"Ann"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CNameChoice choice(source_, true);
        // Bob Lee is in none of the expected results, so a check that kept earlier choices would
        // fail in every row.
        ASSERT_TRUE(choice.Resolve(u"Bob Lee")) << "a choice of an earlier check";
        ScriptedAsk ask{k.replies, {}};
        // Passed by reference, since a copy would collect the asked names and leave this object's
        // list empty.
        EXPECT_EQ(choice.CheckNames(k.entries, false, std::ref(ask)), k.result);
        EXPECT_EQ(ask.asked, k.asked);
        std::vector<std::u16string> chosen;
        for (const FilterItem& item : choice.Chosen()) chosen.push_back(item.DispName);
        EXPECT_EQ(chosen, k.chosen) << "the check starts from nothing";
    }
}

TEST_F(NameChoiceTest, AQuietCheckDropsWhatDoesNotResolveWithoutAsking)
{
    CNameChoice choice(source_, false);
    ScriptedAsk ask;
    // A quiet check succeeds although Dave is unknown and 1* is refused as a pattern; both are
    // left out and Ann remains. Had it asked, the empty script would have answered Cancel.
    EXPECT_TRUE(choice.CheckNames({u"Dave", u"Ann", u"1*"}, true, std::ref(ask)));
    EXPECT_TRUE(ask.asked.empty());
    EXPECT_EQ(choice.Chosen(), (ItemList{{u"Ann", u"101", 1}}));
}

} // namespace
} // namespace KELvo::Tally
