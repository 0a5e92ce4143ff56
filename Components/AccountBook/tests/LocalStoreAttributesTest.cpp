// Attributes of directory entries and the small name translations.
#include "LocalStoreTestSupport.h"

#include "Components/AccountBook/LocalStore/DirectoryAttributes.h"

#include <map>

namespace LocalStoreTests {
namespace {

// An entry holding the attributes it is given.
class FakeEntry : public IDirectoryEntry {
public:
    explicit FakeEntry(std::map<std::u16string, AttributeValue> values) : m_values(std::move(values)) {}
    std::u16string Class() const override { return u"user"; }
    std::u16string Name() const override { return u"fake"; }
    std::u16string Path() const override { return u"WinNT://X/fake"; }
    std::u16string Parent() const override { return u"WinNT://X"; }
    // The two failures stand for different things to the helpers under test: the not-found code
    // makes an optional read answer false, while any other code, like the access denied of
    // "Broken", has to reach the caller unchanged.
    AttributeValue Get(std::u16string_view name) override
    {
        if (name == u"Broken")
            throw Platform::ComError(Platform::E_ACCESSDENIED, std::string_view("denied"));
        // The map compares names exactly, letter case included, so "ObjectSid" does not find an
        // entry stored as "objectSid". The last checks of ReadsAndChecksAttributes depend on that.
        auto it = m_values.find(std::u16string(name));
        if (it == m_values.end())
            throw Platform::ComError(E_ADS_PROPERTY_NOT_FOUND, std::string_view("not found"));
        return it->second;
    }
    void Put(std::u16string_view name, const AttributeValue& value) override { m_values[std::u16string(name)] = value; }
    void SetInfo() override {}

private:
    std::map<std::u16string, AttributeValue> m_values;
};

TEST(LocalStoreAttributes, DistinguishedNameToDnsName)
{
    struct {
        const char16_t* dn;
        const char16_t* dns;  // null: false
    } cases[] = {
        {u"OU=Sales,DC=corp,DC=local", u"corp.local"},
        {u"DC=corp,DC=local", u"corp.local"},
        {u"CN=a,DC=one", u"one"},
        {u"CN=a,OU=b", nullptr},
        {u"dc=corp,dc=local", nullptr},  // the marker is upper case only
        {u"", nullptr},
        {u"DC=corp,OU=x,DC=local", u"corp.local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Utf16ToUtf8(c.dn));
        // The DC parts are joined with dots in their order and the other parts are skipped, even
        // between two DC parts: "DC=corp,OU=x,DC=local" gives "corp.local". A name with no DC part
        // gives no value rather than an empty one.
        auto dns = DistinguishedNameToDnsName(c.dn);
        // Stops the case on a mismatch, so the comparison below never runs with a null expected
        // name.
        ASSERT_EQ(dns.has_value(), c.dns != nullptr);
        if (dns)
            EXPECT_EQ(*dns, c.dns);
    }
}

TEST(LocalStoreAttributes, SidNameUseToObjectType)
{
    // Each pair is a Windows SID_NAME_USE value and the object type expected for it. User (1)
    // gives 1; group (2), alias (4) and well-known group (5) all give 2; domain (3), deleted
    // account (6), computer (9) and the undefined 0 give 0, meaning neither.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 0}, {4, 2}, {5, 2}, {6, 0}, {9, 0}, {0, 0}};
    for (auto [use, type] : cases)
        EXPECT_EQ(SidNameUseToObjectType(use), type) << use;
}

TEST(LocalStoreAttributes, ReadsAndChecksAttributes)
{
    const Sid sid = Sid::Parse("S-1-5-21-1-2-3-1000");
    // "Short" announces five sub-authorities in its second byte but ends after four bytes.
    // "Revision2" has the full eight bytes of a SID without sub-authorities, so only its first
    // byte, the revision, can be the reason to refuse it.
    FakeEntry entry({{u"Empty", AttributeValue{}},
                     {u"Text", std::u16string(u"hello")},
                     {u"Number", std::int32_t{42}},
                     {u"NumberText", std::u16string(u"-7")},
                     {u"objectSid", SidToBytes(sid)},
                     {u"Short", std::vector<std::uint8_t>{1, 5, 0, 0}},
                     {u"Revision2", std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 5}}});

    std::u16string text;
    EXPECT_FALSE(GetStringAttribute(entry, u"Empty", &text));  // an empty value reads as absent
    EXPECT_FALSE(GetStringAttribute(entry, u"Missing", &text));
    // Numbers and text convert both ways: the integer 42 reads as "42", and the text "-7" reads as
    // the number -7.
    ASSERT_TRUE(GetStringAttribute(entry, u"Number", &text));
    EXPECT_EQ(text, u"42");
    std::int32_t number = 0;
    ASSERT_TRUE(GetLongAttribute(entry, u"NumberText", &number));
    EXPECT_EQ(number, -7);

    struct {
        const char* what;
        // The calls capture the entry and the output variables by reference and run only in the
        // loop below, within the same scope.
        std::function<void()> call;
        HRESULT code;
        const char* description;
    } errors[] = {
        {"required text missing", [&] { GetRequiredStringAttribute(entry, u"Missing"); }, Platform::E_FAIL,
         "AD attribute not found: Missing"},
        {"bytes as text", [&] { GetStringAttribute(entry, u"objectSid", &text); }, Platform::E_FAIL,
         "Invalid AD attribute type: objectSid"},
        {"text as number", [&] { GetLongAttribute(entry, u"Text", &number); }, Platform::E_FAIL,
         "Invalid AD attribute type: Text"},
        {"short SID bytes", [&] { Sid s; GetSidAttribute(entry, u"Short", &s); }, Platform::E_FAIL,
         "AD attribute does not contain valid SID: Short"},
        {"SID of another revision", [&] { Sid s; GetSidAttribute(entry, u"Revision2", &s); }, Platform::E_FAIL,
         "AD attribute does not contain valid SID: Revision2"},
        {"text as SID", [&] { Sid s; GetSidAttribute(entry, u"Text", &s); }, Platform::E_FAIL,
         "Invalid AD attribute type: Text"},
        {"other failures pass", [&] { GetStringAttribute(entry, u"Broken", &text); }, Platform::E_ACCESSDENIED, "denied"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.what);
        auto raised = ErrorOf(e.call);
        EXPECT_EQ(raised.code, e.code);
        // The description is compared as well as the code, because six of the seven cases share
        // E_FAIL and differ only in their text and the attribute it names.
        EXPECT_EQ(raised.description, e.description);
    }

    // "objectSid" is found when "ObjectSid" is not there.
    EXPECT_EQ(GetRequiredObjectStringSid(entry), u"S-1-5-21-1-2-3-1000");
    // With no attributes at all, both spellings of the SID attribute are missing, and the error
    // then names neither of them.
    FakeEntry without({});
    EXPECT_EQ(ErrorOf([&] { GetRequiredObjectSid(without); }).description, "Could not find object SID attribute");
}

TEST(LocalStoreAttributes, SidBytesRoundTrip)
{
    // The texts cover one, two and five sub-authorities, the largest 32-bit value, and authorities
    // other than 5.
    for (const char* text : {"S-1-0-0", "S-1-5-32-544", "S-1-5-21-4294967295-1-2-1000", "S-1-22-1-1000"}) {
        SCOPED_TRACE(text);
        const Sid sid = Sid::Parse(text);
        auto bytes = SidToBytes(sid);
        // A binary SID takes 8 bytes plus 4 for each sub-authority, so S-1-5-32-544 takes 16.
        EXPECT_EQ(bytes.size(), sid.Length());
        auto back = SidFromBytes(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, sid);
        // One byte too many must be refused: the length has to match the sub-authority count
        // exactly, not merely reach it.
        bytes.push_back(0);
        EXPECT_FALSE(SidFromBytes(bytes));
    }
    // The authority is big-endian, the sub-authorities little-endian.
    EXPECT_EQ(SidToBytes(Sid::Parse("S-1-5-32")), (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0}));
}

} // namespace
} // namespace LocalStoreTests
