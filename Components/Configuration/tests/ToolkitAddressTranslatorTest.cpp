// Address groups and translators: the stored key texts, the checks a client's group passes,
// the overlap rule over children in stored order, and a translator's children, settings and
// lines as the toolkit writes them.
#include "Components/Configuration/SettingsKit/CtkAddressTranslator.h"
#include "Components/Configuration/SettingsKit/CtkGenericLines.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

#include <algorithm>
#include <optional>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::E_NOINTERFACE;
using Platform::S_FALSE;
using Platform::S_OK;

// Each row goes through the parser and, if it is accepted, back through the formatter, so one
// table covers both directions. A row whose value is nullopt is a text the parser has to refuse.
TEST(ToolkitAddressGroupKeyTest, KeysParseOnlyInTheirOneFormAndFormatBack)
{
    struct Case {
        const char16_t* key;
        std::optional<CtkAddressGroupValue> value;
    };
    // "P:5,Y" gives First "5", an empty Second and the flag set, while "R:200:299,N" fills both
    // bounds and clears the flag. The flag letter and the leading letter are matched exactly, so
    // "y" and "Q" are refused. "0X9" shows that a prefix may hold more than digits and keeps its
    // spelling.
    const Case cases[] = {
        {u"P:5", std::nullopt},                       // too short, no flag
        {u"P:5,Y", CtkAddressGroupValue{u"5", u"", true}},
        {u"P:5,Yx", std::nullopt},                    // something after the flag
        {u"P:5,Y,extra", std::nullopt},               // a third text after the flag
        {u"P:5,", std::nullopt},
        {u"P:5,y", std::nullopt},
        {u"Q:5,N", std::nullopt},
        {u"P:,N", std::nullopt},
        {u"P:0X9,N", CtkAddressGroupValue{u"0X9", u"", false}},
        {u"R:10:9,N", std::nullopt},                  // second bound shorter
        {u"R:19:10,N", std::nullopt},                 // end below begin
        {u"R:10:10,N", CtkAddressGroupValue{u"10", u"10", false}},
        {u"R:200:299,N", CtkAddressGroupValue{u"200", u"299", false}},
        {u"R:200,N", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.key));
        const std::optional<CtkAddressGroupValue> parsed = ParseAddressGroupKey(c.key, true);
        // This has to be an ASSERT: the lines below read c.value, which exists only if the parser
        // and the table agree that the key is valid.
        ASSERT_EQ(parsed.has_value(), c.value.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->First, c.value->First);
        EXPECT_EQ(parsed->Second, c.value->Second);
        EXPECT_EQ(parsed->IncludeInDialableAddress, c.value->IncludeInDialableAddress);
        // The formatter must give back the very text that was parsed. Keys are compared and stored
        // as texts, so a second spelling of the same value would look like a different key.
        EXPECT_EQ(FormatAddressGroupKey(*parsed, true), std::u16string(c.key));
    }
    // A value left at its defaults has no key. The formatter answers nullopt here instead of
    // building a text such as "P:,N", which the parser refuses in the table above.
    EXPECT_EQ(FormatAddressGroupKey(CtkAddressGroupValue{}, true), std::nullopt);
}

TEST(ToolkitAddressGroupKeyTest, ClientGroupsAreCheckedBeforeUse)
{
    // This is a toolkit object of another kind. The last row below passes it under a group
    // pointer.
    const ComPtr<ICtkSwitchboardGenericLines> notAGroup = MakeGenericLineList({});
    struct Case {
        const char* name;
        ComPtr<ICtkSwitchboardAddressGroup> group;
        HRESULT expected;
    };
    // "X" is accepted only when it stands alone; "1X" is refused. Bounds are checked for equal
    // length as well as for order, so 100 to 099 fails on order and 100 to 99 on length, while 100
    // to 100 is a valid range of one. The last row's E_NOINTERFACE shows that the object itself is
    // asked for its interfaces instead of the pointer's type being believed.
    const Case cases[] = {
        {"digits", MakeAddressGroupFromTexts(Bstr(u"123"), Bstr()), S_OK},
        {"the default group", MakeAddressGroupFromTexts(Bstr(u"X"), Bstr()), S_OK},
        {"X among digits", MakeAddressGroupFromTexts(Bstr(u"1X"), Bstr()), E_INVALIDARG},
        {"empty prefix", MakeAddressGroupFromTexts(Bstr(u""), Bstr()), E_INVALIDARG},
        {"begin above end", MakeAddressGroupFromTexts(Bstr(u"100"), Bstr(u"099")), E_INVALIDARG},
        {"equal bounds", MakeAddressGroupFromTexts(Bstr(u"100"), Bstr(u"100")), S_OK},
        {"bounds of two lengths", MakeAddressGroupFromTexts(Bstr(u"100"), Bstr(u"99")), E_INVALIDARG},
        {"letters in a range", MakeAddressGroupFromTexts(Bstr(u"10A"), Bstr(u"10B")), E_INVALIDARG},
        {"an object that is no group",
         ComPtr<ICtkSwitchboardAddressGroup>(reinterpret_cast<ICtkSwitchboardAddressGroup*>(
             static_cast<Platform::IDispatch*>(notAGroup.Get()))),
         E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ReadAddressGroup reports a bad group by raising, not by a return value. ComBoundary
        // turns what was raised into the HRESULT that the table holds, and gives S_OK when the
        // call simply returns.
        EXPECT_EQ(Platform::ComBoundary([&] { ReadAddressGroup(c.group.Get()); }), c.expected);
    }

    // The bounds have three and four digits, which ReadAddressGroup would refuse, yet the object
    // can be made and asked. The checks belong to the reading of a group, not to its creation, so
    // code that receives a group from a client has to read it first.
    ComPtr<ICtkSwitchboardAddressGroup> range = MakeAddressGroupFromTexts(Bstr(u"100"), Bstr(u"1999"));
    std::int32_t type = 0, length = 0;
    EXPECT_EQ(range->get_Type(&type), S_OK);
    EXPECT_EQ(type, ADDRESS_GROUP_RANGE);
    EXPECT_EQ(range->get_Length(&length), S_OK);
    EXPECT_EQ(length, 3) << "the length of a range is its begin's";
    EXPECT_EQ(range->get_Type(nullptr), E_INVALIDARG);
    EXPECT_EQ(range->get_Length(nullptr), E_INVALIDARG);
    // Even for an empty prefix, which is itself invalid, a null out pointer gives the same
    // E_INVALIDARG.
    EXPECT_EQ(MakeAddressGroupFromTexts(Bstr(u""), Bstr())->get_Length(nullptr), E_INVALIDARG);
}

// The TEST_P cases below take their parameter from this instantiation; without it googletest would
// have no instance of them to run.
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitDialPlanTest);

// Other writers may leave children that overlap: the earliest stored one answers, and an
// item whose key does not parse keeps its place but is passed over.
TEST_P(ToolkitDialPlanTest, MatchingWalksChildrenInStoredOrder)
{
    // The keys are written below the translator because its own calls would refuse "P:1" next to
    // "P:12" as a conflict. For 123 both prefixes fit and "P:12" wins by its earlier place. For 15
    // the walk passes "P:12" and the garbage and ends at "P:1".
    AppendRawKey(root_.Get(), u"P:12,N");
    AppendRawKey(root_.Get(), u"garbage");
    AppendRawKey(root_.Get(), u"P:1,Y");
    ComPtr<ICtkSwitchboardAddressGroup> match;
    ASSERT_EQ(root_->MatchAddress(P(u"123").Get(), match.Put()), S_OK);
    Bstr prefix;
    ComPtr<ICtkSwitchboardAddressPrefix> asPrefix;
    // A match comes back as a general address group, so its prefix text can be read only after
    // asking for the prefix interface.
    ASSERT_EQ(match->QueryInterface(IID_ICtkSwitchboardAddressPrefix, asPrefix.PutVoid()), S_OK);
    asPrefix->get_Prefix(&prefix);
    EXPECT_EQ(prefix, Bstr(u"12"));
    ASSERT_EQ(root_->MatchAddress(P(u"15").Get(), match.Put()), S_OK);
    ASSERT_EQ(match->QueryInterface(IID_ICtkSwitchboardAddressPrefix, asPrefix.PutVoid()), S_OK);
    asPrefix->get_Prefix(&prefix);
    EXPECT_EQ(prefix, Bstr(u"1"));
    // No match is S_FALSE, which is a success code. A caller that tests only for failure would go
    // on with a null group.
    EXPECT_EQ(root_->MatchAddress(P(u"2").Get(), match.Put()), S_FALSE);
    EXPECT_FALSE(match);
    // Matching is a pure read: the unparsable key is skipped but neither removed nor moved.
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:12,N", "garbage", "P:1,Y"}));
}

// Many children, overlapping ones among them (left by other writers), ranges and keys that do
// not parse: every match answers the first overlapping child in stored order, also after
// children were added, renamed and removed through the translator between matches.
TEST_P(ToolkitDialPlanTest, MatchingAmongManyChildrenFindsTheFirstOverlapInStoredOrder)
{
    // This list is the test's own model of the stored children, in stored order. Every successful
    // change made through the translator below must be repeated here at the same place, or the
    // comparison no longer means anything.
    std::vector<std::u16string> keys = {u"P:12,N", u"garbage",  u"R:300:399,N", u"P:1,Y",
                                        u"P:12,Y", u"P:3051,N", u"R:30:31,N",    u"P:40,N"};
    // The loop writes "P:50" for 0 up to "P:5149" for 149, and many of these overlap. The query
    // 5100, for example, fits "P:51", "P:510" and "P:5100", and "P:51" must answer because it was
    // written first.
    for (int i = 0; i < 150; ++i) keys.push_back(u"P:5" + Platform::Utf8ToUtf16(std::to_string(i)) + u",N");
    for (const std::u16string& key : keys) AppendRawKey(root_.Get(), key.c_str());

    const char16_t* const queries[] = {u"123", u"1",  u"12",  u"2",   u"3",    u"305", u"3051", u"30512", u"31",
                                       u"4",   u"40", u"401", u"5",   u"51",   u"5100", u"519",  u"6",     u"60",
                                       u"600", u"61", u"7",   u"399", u"3999", u"50",  u"5149", u"5150"};
    // The expected answer comes from a plain walk over the model with the same parse and overlap
    // functions, so any faster lookup behind MatchAddress is held to that result. The lambda
    // captures the model by reference and therefore sees the later edits.
    const auto matchesAsStored = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const char16_t* query : queries) {
            SCOPED_TRACE(Platform::Utf16ToUtf8(query));
            const CtkAddressGroupValue asked{query, u"", false};
            std::optional<CtkAddressGroupValue> expected;
            for (const std::u16string& key : keys) {
                const std::optional<CtkAddressGroupValue> value = ParseAddressGroupKey(key, true);
                if (value && AddressGroupsOverlap(*value, asked)) {
                    expected = value;
                    break;
                }
            }
            ComPtr<ICtkSwitchboardAddressGroup> match;
            ASSERT_EQ(root_->MatchAddress(P(query).Get(), match.Put()), expected ? S_OK : S_FALSE);
            // With no expected match there is no group to read, and ReadAddressGroup must not be
            // reached.
            if (!expected) continue;
            const CtkAddressGroupValue found = ReadAddressGroup(match.Get());
            EXPECT_EQ(found.First, expected->First);
            EXPECT_EQ(found.Second, expected->Second);
        }
    };
    matchesAsStored("as written");
    ComPtr<ICtkSwitchboardAddressTranslator2> made;
    // Nothing stored overlaps 6, so the child is accepted. It goes to the end with the include
    // flag off, which is why the model gets "P:6,N" as its last entry.
    EXPECT_EQ(root_->CreateChildAddressTranslator(P(u"6").Get(), Bstr(), made.Put()), S_OK);
    keys.push_back(u"P:6,N");
    // 600 begins with the new 6, and 5149 begins with 51 and is stored itself. Both are refused,
    // and the model stays as it is because a refused call must leave no trace.
    EXPECT_EQ(root_->CreateChildAddressTranslator(P(u"600").Get(), Bstr(), made.Put()), E_CTK_PREFIX_CONFLICT);
    EXPECT_EQ(root_->CreateChildAddressTranslator(P(u"5149").Get(), Bstr(), made.Put()), E_CTK_PREFIX_CONFLICT);
    EXPECT_EQ(root_->CreateChildAddressTranslator(P(u"7").Get(), Bstr(), made.Put()), S_OK);
    keys.push_back(u"P:7,N");
    matchesAsStored("after two children were added");
    EXPECT_EQ(root_->GetChildAddressTranslator(P(u"7").Get(), made.Put()), S_OK);
    EXPECT_EQ(root_->RenameAddressGroup(P(u"6").Get(), P(u"61").Get()), S_OK);
    // After two additions the entry before the last is "P:6,N". A rename replaces the key in
    // place; were the child moved to the end instead, the order of answers could change.
    keys[keys.size() - 2] = u"P:61,N";
    matchesAsStored("after a rename");
    EXPECT_EQ(root_->RemoveChildAddressTranslator(P(u"40").Get()), S_OK);
    keys.erase(std::find(keys.begin(), keys.end(), u"P:40,N"));
    matchesAsStored("after a removal");
    // The child is addressed by its exact group here, not by the overlap rule, under which the
    // earlier "P:51" would answer for 5100. Only the flag in the key changes, and its place stays
    // the same.
    EXPECT_EQ(root_->put_IncludeAddressGroupIntoDialableAddress(P(u"5100").Get(), Platform::VARIANT_TRUE), S_OK);
    *std::find(keys.begin(), keys.end(), u"P:5100,N") = u"P:5100,Y";
    Platform::VARIANT_BOOL included = 0;
    EXPECT_EQ(root_->get_IncludeAddressGroupIntoDialableAddress(P(u"5100").Get(), &included), S_OK);
    EXPECT_EQ(included, Platform::VARIANT_TRUE);
    matchesAsStored("after the include flag changed");
    ASSERT_EQ(connection_->CommitTransaction(), S_OK);
    // The changes so far were matched inside the open transaction; the same answers must hold once
    // it has been committed.
    matchesAsStored("after the commit");
}

TEST_P(ToolkitDialPlanTest, ChildrenAreCreatedRenamedAndRemovedWithoutConflicts)
{
    Child(root_.Get(), u"1");
    Child(root_.Get(), u"25");
    // The steps run in order on one translator, and each starts from the state the earlier ones
    // left.
    struct Step {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    ComPtr<ICtkSwitchboardAddressTranslator2> made;
    // The start is 1 and 25. Renaming 1 to 123 succeeds although the two overlap, so the child
    // being renamed is not counted against its own new group. Renaming 123 to 2 then fails because
    // 25 begins with 2. Looking up the child of 2 fails as well, since lookups need the exact
    // group. Any nonzero flag counts as true, so -5 leaves "P:3,Y". Removing a child twice gives
    // S_FALSE, not an error.
    const Step steps[] = {
        {"create 12 under 1", [&] { return root_->CreateChildAddressTranslator(P(u"12").Get(), Bstr(), made.Put()); },
         E_CTK_PREFIX_CONFLICT},
        {"create 3", [&] { return root_->CreateChildAddressTranslator(P(u"3").Get(), Bstr(), made.Put()); }, S_OK},
        {"create a range over 1", [&] { return root_->CreateChildAddressTranslator(R(u"100", u"199").Get(), Bstr(), made.Put()); },
         E_CTK_PREFIX_CONFLICT},
        {"rename 1 to 123", [&] { return root_->RenameAddressGroup(P(u"1").Get(), P(u"123").Get()); }, S_OK},
        {"rename 123 to 2", [&] { return root_->RenameAddressGroup(P(u"123").Get(), P(u"2").Get()); },
         E_CTK_PREFIX_CONFLICT},
        {"rename what is not a child", [&] { return root_->RenameAddressGroup(P(u"7").Get(), P(u"8").Get()); },
         E_CTK_OBJECT_NOT_FOUND},
        {"rename to a bad group", [&] { return root_->RenameAddressGroup(P(u"123").Get(), P(u"1X").Get()); },
         E_INVALIDARG},
        {"include 3", [&] { return root_->put_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), Platform::VARIANT_TRUE); },
         S_OK},
        {"include 3 again", [&] { return root_->put_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), -5); }, S_OK},
        {"include what is not a child",
         [&] { return root_->put_IncludeAddressGroupIntoDialableAddress(P(u"4").Get(), Platform::VARIANT_TRUE); },
         E_CTK_OBJECT_NOT_FOUND},
        {"get the child of 25", [&] { return root_->GetChildAddressTranslator(P(u"25").Get(), made.Put()); }, S_OK},
        {"get the child of 2", [&] { return root_->GetChildAddressTranslator(P(u"2").Get(), made.Put()); },
         E_CTK_OBJECT_NOT_FOUND},
        {"remove 25", [&] { return root_->RemoveChildAddressTranslator(P(u"25").Get()); }, S_OK},
        {"remove 25 again", [&] { return root_->RemoveChildAddressTranslator(P(u"25").Get()); }, S_FALSE},
    };
    for (const Step& step : steps) EXPECT_EQ(step.call(), step.expected) << step.name;
    // 123 still stands where 1 stood, ahead of 3, and the refused steps left nothing behind.
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:123,N", "P:3,Y"}));
    Platform::VARIANT_BOOL included = 0;
    EXPECT_EQ(root_->get_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), &included), S_OK);
    EXPECT_EQ(included, Platform::VARIANT_TRUE);
}

// A write moves a property to the end of its object, which shows whether the key was
// written again.
TEST_P(ToolkitDialPlanTest, TheIncludeFlagRewritesTheKeyOnlyWhenItChanges)
{
    Child(root_.Get(), u"3");
    ComPtr<IConfigObject> map, item;
    // The children are numbered objects below the property "Map", so "0" is the only child, and
    // its "Key" property holds the group with its flag.
    ASSERT_EQ(GetConfigPropertyObject(ConfigOf(root_.Get()).Get(), u"Map", map.Put()), S_OK);
    ASSERT_EQ(GetConfigPropertyObject(map.Get(), u"0", item.Put()), S_OK);
    // Walks the item's properties to the end and returns the last name seen, which tells what was
    // written most recently.
    const auto lastProperty = [&] {
        ComPtr<IEnumConfigProperty> properties;
        EXPECT_EQ(item->EnumerateProperties(properties.Put()), S_OK);
        Bstr last;
        for (;;) {
            ComPtr<IConfigProperty> property;
            std::uint32_t fetched = 0;
            if (properties->Next(1, property.Put(), &fetched) != S_OK || fetched == 0) break;
            property->get_Name(&last);
        }
        return last.Utf8();
    };
    ASSERT_EQ(root_->put_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), Platform::VARIANT_TRUE), S_OK);
    EXPECT_EQ(lastProperty(), "Key");
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:3,Y"}));
    // The marker takes the last place. If the next call wrote the key again, "Key" would move
    // behind it, even with an unchanged text.
    ASSERT_EQ(PutConfigPropertyString(item.Get(), u"Marker", Bstr(u"after the key")), S_OK);
    ASSERT_EQ(root_->put_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), Platform::VARIANT_TRUE), S_OK);
    EXPECT_EQ(lastProperty(), "Marker") << "the same flag again writes nothing";
    // The flag really changes this time, so the key is written and passes the marker.
    ASSERT_EQ(root_->put_IncludeAddressGroupIntoDialableAddress(P(u"3").Get(), Platform::VARIANT_FALSE), S_OK);
    EXPECT_EQ(lastProperty(), "Key");
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:3,N"}));
}

TEST_P(ToolkitDialPlanTest, NewChildrenStartFromTheDefaultsAndTheirParent)
{
    ComPtr<ICtkSwitchboardAddressTranslator2> external = Child(root_.Get(), u"9", CTK_AT_EXTERNAL_LINE);
    // The parent gets its service type and descriptor before the child is created, so that there
    // is something for the child to start from.
    ASSERT_EQ(external->put_SecurityDescriptor(Bstr(u"D:(A;;0x1f;;;S-1-5-32-544)")), S_OK);
    ComPtr<ICtkSwitchboardAddressTranslator2> child = Child(external.Get(), u"5");
    Bstr text;
    EXPECT_EQ(child->get_ServiceType(&text), S_OK);
    EXPECT_EQ(text, Bstr(CTK_AT_EXTERNAL_LINE)) << "an empty service type takes the parent's";
    EXPECT_EQ(child->get_SecurityDescriptor(&text), S_OK);
    EXPECT_EQ(text, Bstr(u"D:(A;;0x1f;;;S-1-5-32-544)"));
    std::int32_t number = 0;
    EXPECT_EQ(child->get_MinAddressLength(&number), S_OK);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(child->get_LineAllocationPolicy(&number), S_OK);
    EXPECT_EQ(number, LAP_FIRST_AVAILABLE);
    // The flag starts as VARIANT_TRUE, so the getter has to write VARIANT_FALSE for the check to
    // pass.
    Platform::VARIANT_BOOL flag = -1;
    EXPECT_EQ(child->get_GenerateDialtone(&flag), S_OK);
    EXPECT_EQ(flag, Platform::VARIANT_FALSE);

    // With the stored property gone, the getter answers S_FALSE and 0, not -1. The -1 above is
    // thus a value written when the child is created, not a fallback of the getter.
    ASSERT_EQ(ConfigOf(child.Get())->Delete(Bstr(u"MinAddressLength")), S_OK);
    EXPECT_EQ(child->get_MinAddressLength(&number), S_FALSE);
    EXPECT_EQ(number, 0);
}

TEST_P(ToolkitDialPlanTest, SettingsAcceptOnlyDialableTextsAndKnownPolicies)
{
    // Prefix and suffix follow the same rule. A null text is accepted, and letters are not refused
    // as such: "w" passes where "E" does not.
    const struct {
        const char16_t* text;
        HRESULT expected;
    } prefixes[] = {{u"9w", S_OK}, {u"9E", E_INVALIDARG}, {nullptr, S_OK}, {u"*#pP,!@$ -.", S_OK}};
    for (const auto& c : prefixes) {
        EXPECT_EQ(root_->put_PrefixToPrependAddress(Bstr(c.text)), c.expected);
        EXPECT_EQ(root_->put_AddressSuffix(Bstr(c.text)), c.expected);
    }
    EXPECT_EQ(root_->put_LineAllocationPolicy(LAP_ROUND_ROBIN), S_OK);
    // _LAP_MAX itself is outside the accepted policies. The read below shows that the refused
    // write left round robin in place.
    EXPECT_EQ(root_->put_LineAllocationPolicy(_LAP_MAX), E_INVALIDARG);
    std::int32_t policy = -1;
    EXPECT_EQ(root_->get_LineAllocationPolicy(&policy), S_OK);
    EXPECT_EQ(policy, LAP_ROUND_ROBIN);

    ComPtr<ICtkSwitchboardAddressRange> range;
    // An empty end text yields no range object, so the call fails and the out pointer stays null.
    EXPECT_EQ(root_->CreateAddressRange(Bstr(u"100"), Bstr(u""), range.Put()), E_NOINTERFACE);
    EXPECT_FALSE(range);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
