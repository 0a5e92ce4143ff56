// The numbering scheme: prefixes and their rename through the whole configuration, line
// address ranges and their overlap across line types, and the free-address questions
// answered from the dial plan.
#include "Components/Configuration/SettingsKit/CtkNumberingScheme.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Drives the numbering scheme through its interface and checks the effects on three sides: the
// scheme's own answers, the raw configuration properties, and the translator tree under root_.
// SetUp lets the dial plan fixture build its connection first and then takes the scheme from it,
// so all of them belong to one session. The helpers hide the collection and enumerator calls,
// handing results back as plain text or as an HRESULT that a test can expect to fail. A test that
// replaces connection_ must fetch the scheme, the switchboard and the root translator again.
class ToolkitNumberingSchemeTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        // The base must run first, because it provides the connection_ that the scheme is taken
        // from.
        ToolkitDialPlanTest::SetUp();
        ASSERT_EQ(connection_->get_NumberingScheme(scheme_.Put()), S_OK);
    }
    // Gives the configuration object behind the scheme, so a test can read what was really stored
    // and not what the scheme remembers.
    ComPtr<IConfigObject> SchemeConfig() { return ConfigOf(scheme_.Get()); }
    // Returns the answer of AddNew unchecked, since several cases expect a refusal. Only a failure
    // to get the collection is reported here.
    HRESULT AddRange(const char16_t* lineType, const char16_t* begin, const char16_t* end, std::int32_t index = -1)
    {
        ComPtr<ICtkLineAddressRanges> ranges;
        EXPECT_EQ(scheme_->get_LineAddressRanges(Bstr(lineType), ranges.Put()), S_OK);
        ComPtr<ICtkLineAddressRange> range;
        return ranges->AddNew(Bstr(begin), Bstr(end), Bstr(u"test"), index, range.Put());
    }
    // Lists the ranges in enumeration order as begin-end texts, so comparing the result also
    // checks the order. An empty line type lists the ranges of all types.
    std::vector<std::string> Bounds(const char16_t* lineType)
    {
        ComPtr<IEnumCtkLineAddressRange> ranges;
        EXPECT_EQ(scheme_->EnumerateLineAddressRanges(Bstr(lineType), ranges.Put()), S_OK);
        std::vector<std::string> bounds;
        ICtkLineAddressRange* range = nullptr;
        std::uint32_t fetched = 0;
        while (ranges->Next(1, &range, &fetched) == S_OK && fetched == 1) {
            Bstr begin, end;
            range->get_RangeBegin(&begin);
            range->get_RangeEnd(&end);
            bounds.push_back(begin.Utf8() + "-" + end.Utf8());
            // Next hands over an owned reference through a raw pointer, so each range is released
            // once its bounds have been copied.
            range->Release();
        }
        return bounds;
    }
    std::string FirstFree(const char16_t* lineType, HRESULT expected = S_OK)
    {
        Bstr address;
        EXPECT_EQ(scheme_->GetFirstAvailableAddress(Bstr(lineType), &address), expected);
        // The marker keeps a null address apart from an empty one, which would otherwise compare
        // equal as text.
        return address.IsNull() ? "<null>" : address.Utf8();
    }

    ComPtr<ICtkNumberingScheme> scheme_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitNumberingSchemeTest);

TEST_P(ToolkitNumberingSchemeTest, APrefixEqualButForLetterCaseWritesNothing)
{
    // Prefixes with letters only come from other writers; the cached comparison folds them.
    {
        // The value is written past the scheme, because its own setter refuses new prefixes with
        // letters, as the 5x check below shows. The commit makes it visible to the connection
        // opened next.
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> scheme;
        ASSERT_EQ(GetConfigPropertyObject(Root(writer.Get()).Get(), u"NumberingScheme", scheme.Put()), S_OK);
        ASSERT_EQ(PutConfigPropertyString(scheme.Get(), u"AddressPrefix_System", Bstr(u"1A")), S_OK);
        ASSERT_EQ(writer->CommitTransaction(), S_OK);
    }
    // The old connection may already hold the earlier prefix, so it is replaced, and each object
    // taken from it is fetched again.
    connection_ = nullptr;
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), S_OK);
    ASSERT_EQ(connection_->get_NumberingScheme(scheme_.Put()), S_OK);
    ASSERT_EQ(connection_->get_Switchboard(switchboard_.Put()), S_OK);
    ASSERT_EQ(switchboard_->get_AddressTranslator(root_.Put()), S_OK);
    Bstr cached;
    EXPECT_EQ(scheme_->get_SystemAddressPrefix(&cached), S_OK);
    EXPECT_EQ(cached, Bstr(u"1A"));
    // This succeeds only because the comparison with the cached 1A comes before the check for
    // digits; otherwise the letter would be refused. The stored value keeps its capital A.
    EXPECT_EQ(scheme_->put_SystemAddressPrefix(Bstr(u"1a")), S_OK) << ErrorDescription().Utf8();
    Bstr stored;
    EXPECT_EQ(GetConfigPropertyString(SchemeConfig().Get(), u"AddressPrefix_System", &stored), S_OK);
    EXPECT_EQ(stored, Bstr(u"1A"));
    EXPECT_TRUE(Keys(root_.Get()).empty()) << "no translator made either";
    EXPECT_EQ(scheme_->put_SystemAddressPrefix(Bstr(u"")), E_INVALIDARG);
    EXPECT_EQ(scheme_->put_AddressPrefix(Bstr(u"Fax"), Bstr(u"5x")), E_INVALIDARG);
    EXPECT_EQ(scheme_->get_SystemAddressPrefix(nullptr), Platform::E_POINTER);
}

TEST_P(ToolkitNumberingSchemeTest, APrefixRenameReachesEveryAddressThatBeganWithIt)
{
    ASSERT_EQ(scheme_->put_SystemAddressPrefix(Bstr(u"1")), S_OK);
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:1,N"})) << "the first prefix makes its translator";
    // This prefix itself begins with the system prefix 1, so the rename to 7 must turn 19 into 79.
    ASSERT_EQ(scheme_->put_InternalLinePrefix(Bstr(u"19")), S_OK);
    ASSERT_EQ(AddRange(CTK_LINE_TYPE_INTERNAL, u"1900", u"1999"), S_OK);
    // A range that does not begin with 1 serves as the control: it must come through the rename
    // unchanged.
    ASSERT_EQ(AddRange(CTK_LINE_TYPE_EXTERNAL, u"500", u"599"), S_OK);
    ComPtr<IConfigObject> defaultSda;
    ASSERT_EQ(GetConfigPropertyObject(Core().Config(), u"DefaultSDA", defaultSda.Put()), S_OK);
    // The list mixes a dash, a semicolon and a space, to show what a rewrite does to separators.
    ASSERT_EQ(PutConfigPropertyString(defaultSda.Get(), u"Value", Bstr(u"10-19; 300")), S_OK);

    ASSERT_EQ(scheme_->put_SystemAddressPrefix(Bstr(u"7")), S_OK);
    Bstr text;
    EXPECT_EQ(scheme_->get_InternalLinePrefix(&text), S_OK);
    EXPECT_EQ(text, Bstr(u"79"));
    EXPECT_EQ(scheme_->get_AddressPrefix(Bstr(u"internal"), &text), S_OK);
    EXPECT_EQ(text, Bstr(u"79"));
    EXPECT_EQ(Bounds(CTK_LINE_TYPE_INTERNAL), (std::vector<std::string>{"7900-7999"}));
    EXPECT_EQ(Bounds(CTK_LINE_TYPE_EXTERNAL), (std::vector<std::string>{"500-599"}));
    EXPECT_EQ(GetConfigPropertyString(defaultSda.Get(), u"Value", &text), S_OK);
    // Each number is renamed by itself and the pieces are joined with commas: 10 becomes 70, 19
    // becomes 79, and 300 stays.
    EXPECT_EQ(text, Bstr(u"70,79,300"));
    // The translator of the old prefix is gone and not kept beside the new one.
    EXPECT_EQ(Keys(root_.Get()), (std::vector<std::string>{"P:7,N"}));

    // The prefix is now 7, and none of 20, 29 and 300 begins with it, so the value must not be
    // rewritten at all.
    ASSERT_EQ(PutConfigPropertyString(defaultSda.Get(), u"Value", Bstr(u"20-29; 300")), S_OK);
    ASSERT_EQ(scheme_->put_SystemAddressPrefix(Bstr(u"8")), S_OK);
    EXPECT_EQ(GetConfigPropertyString(defaultSda.Get(), u"Value", &text), S_OK);
    EXPECT_EQ(text, Bstr(u"20-29; 300")) << "nothing began with the old prefix: separators stay";
}

TEST_P(ToolkitNumberingSchemeTest, RangesOverlapAcrossLineTypesAndKeepTheirOrder)
{
    ASSERT_EQ(AddRange(CTK_LINE_TYPE_EXTERNAL, u"150", u"250"), S_OK);
    // The rows run in order against one growing list. 100-199 shares 150-199 with the external
    // range, 200-100 runs backwards, 1000 and 199 differ in length, and 30a has a letter. Index 7
    // lies past the end, so 400-499 is appended, while index 0 puts 600-699 in front.
    const struct {
        const char16_t* begin;
        const char16_t* end;
        std::int32_t index;
        HRESULT expected;
    } cases[] = {
        {u"100", u"199", -1, E_CTK_PREFIX_CONFLICT},
        {u"200", u"100", -1, E_INVALIDARG},
        {u"1000", u"199", -1, E_INVALIDARG},
        {u"30a", u"30b", -1, E_INVALIDARG},
        {u"300", u"399", -1, S_OK},
        {u"400", u"499", 7, S_OK},
        {u"600", u"699", 0, S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddRange(CTK_LINE_TYPE_INTERNAL, c.begin, c.end, c.index), c.expected) << Platform::Utf16ToUtf8(c.begin);
    EXPECT_EQ(Bounds(CTK_LINE_TYPE_INTERNAL), (std::vector<std::string>{"600-699", "300-399", "400-499"}));
    // The base configuration's own range of the auto-attendant scenarios comes last.
    EXPECT_EQ(Bounds(u""), (std::vector<std::string>{"600-699", "300-399", "400-499", "150-250", "7400-7499"}));

    ComPtr<ICtkLineAddressRange> found;
    EXPECT_EQ(scheme_->FindLineAddressRange(Bstr(u"3"), Bstr(u"3"), found.Put()), S_OK) << "common leading digits";
    Bstr begin;
    found->get_RangeBegin(&begin);
    EXPECT_EQ(begin, Bstr(u"300"));
    // Finding nothing is S_FALSE and not an error, and the caller may pass null when it needs only
    // the answer. Bounds of unequal length, such as 8 and 90, are an error.
    EXPECT_EQ(scheme_->FindLineAddressRange(Bstr(u"8"), Bstr(u"9"), nullptr), S_FALSE);
    EXPECT_EQ(scheme_->FindLineAddressRange(Bstr(u"8"), Bstr(u"90"), nullptr), E_INVALIDARG);

    ComPtr<ICtkLineAddressRanges> ranges;
    ASSERT_EQ(scheme_->get_LineAddressRanges(Bstr(CTK_LINE_TYPE_INTERNAL), ranges.Put()), S_OK);
    // Indexes start at 0, so with three ranges in the list 3 is the first invalid one.
    EXPECT_EQ(ranges->Remove(Variant(3)), Platform::DISP_E_BADINDEX);
    EXPECT_EQ(ranges->Remove(Variant(0)), S_OK);
    EXPECT_EQ(Bounds(CTK_LINE_TYPE_INTERNAL), (std::vector<std::string>{"300-399", "400-499"}));
}

// The walk leads from a range's begin to the translator that answers for it; that
// translator's groups claim what they cover, cut or filled to the range's width.
TEST_P(ToolkitNumberingSchemeTest, TheFirstFreeAddressIsWhatNoGroupClaims)
{
    ComPtr<ICtkSwitchboardAddressTranslator2> made;
    // Keys are relative to the parent: 00 under 21 answers for 2100, and the range 01-05 for 2101
    // to 2105.
    ComPtr<ICtkSwitchboardAddressTranslator2> t21 = Child(root_.Get(), u"21");
    Child(t21.Get(), u"00");
    ASSERT_EQ(t21->CreateChildAddressTranslator(R(u"01", u"05").Get(), Bstr(), made.Put()), S_OK);
    // Two digits longer than the addresses asked about. Below 21 only two digits remain in a
    // four-digit range, so 0612 counts as 06 and claims 2106.
    Child(t21.Get(), u"0612");
    Child(root_.Get(), u"2200");
    ASSERT_EQ(root_->CreateChildAddressTranslator(R(u"2201", u"2205").Get(), Bstr(), made.Put()), S_OK);
    Child(root_.Get(), u"5");
    const struct {
        const char16_t* begin;
        const char16_t* end;
        HRESULT result;
        const char* address;
    } cases[] = {
        {u"2100", u"2110", S_OK, "2107"},      // under 21 the begin is exactly 00: 00, 01-05 and 0612 (cut) claim
        {u"2100", u"2106", S_FALSE, "<null>"}, // all claimed
        {u"2200", u"2299", S_OK, "2206"},      // no digits consumed: 2200 and 2201-2205; 21 and 5 lie outside
        {u"2300", u"2399", S_OK, "2300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.begin));
        ComPtr<ICtkLineAddressRanges> ranges;
        ASSERT_EQ(scheme_->get_LineAddressRanges(Bstr(CTK_LINE_TYPE_INTERNAL), ranges.Put()), S_OK);
        // Removing index 0 until it fails empties the list, as the rest move up each time. Without
        // this, 2100-2106 would be refused for overlapping the 2100-2110 of the row before.
        while (ranges->Remove(Variant(0)) == S_OK) {
        }
        ASSERT_EQ(AddRange(CTK_LINE_TYPE_INTERNAL, c.begin, c.end), S_OK);
        // In the first row 2100 to 2106 are claimed, which leaves 2107. Ending the range at 2106
        // leaves nothing, so the answer is S_FALSE with a null address.
        EXPECT_EQ(FirstFree(CTK_LINE_TYPE_INTERNAL, c.result), c.address);
    }

    const struct {
        const char16_t* address;
        HRESULT result;
        Platform::VARIANT_BOOL available;
    } addresses[] = {
        {u"21", S_OK, Platform::VARIANT_FALSE},   // exactly a group
        {u"2100", S_OK, Platform::VARIANT_FALSE}, // exactly a group further down
        {u"2150", S_OK, Platform::VARIANT_TRUE},
        {u"3", S_OK, Platform::VARIANT_TRUE},
        {u"", S_FALSE, Platform::VARIANT_FALSE},
        {u"3a", S_OK, Platform::VARIANT_FALSE},   // the walk refuses it
    };
    for (const auto& a : addresses) {
        // -7 is neither VARIANT_TRUE nor VARIANT_FALSE, so the comparison also proves that the
        // call wrote a result, even in the row that answers S_FALSE.
        Platform::VARIANT_BOOL available = -7;
        EXPECT_EQ(scheme_->IsAddressAvailable(Bstr(a.address), &available), a.result) << Platform::Utf16ToUtf8(a.address);
        EXPECT_EQ(available, a.available) << Platform::Utf16ToUtf8(a.address);
    }
    Platform::VARIANT_BOOL populated = 0;
    // Populated is not the opposite of available: 2150 was free above, yet the range 2150-2160,
    // which lies under group 21, counts as populated. No group was made under 3.
    EXPECT_EQ(scheme_->IsAddressRangePopulated(Bstr(u"2150"), Bstr(u"2160"), &populated), S_OK);
    EXPECT_EQ(populated, Platform::VARIANT_TRUE);
    // The variable still holds VARIANT_TRUE from the call before, so the VARIANT_FALSE below must
    // have been written by this one.
    EXPECT_EQ(scheme_->IsAddressRangePopulated(Bstr(u"3000"), Bstr(u"3999"), &populated), S_OK);
    EXPECT_EQ(populated, Platform::VARIANT_FALSE);
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
