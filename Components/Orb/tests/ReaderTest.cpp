// The configuration object reader: the conversions and flags of GetPropertyValue, its
// errors and events, and properties that refer to other configuration objects.
#include "Components/Orb/ConfigObjectReader.h"
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/tests/OrbTestSupport.h"

namespace KELvo::Orb::Tests {
namespace {

// Builds a small configuration tree and a reader over one object in it, Top\Item. That object has
// a numeric string, a non-numeric string, an integer, and three child objects that load, read as
// null, or fail to load. The tests read through reader_ and compare results, error texts and event
// log entries.
class ReaderTest : public ManagerTest {
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> item = Child(Root(writer.Get()).Get(), u"Item");
        Set(item.Get(), u"Digits", Variant(u"12"));
        Set(item.Get(), u"Letters", Variant(u"abc"));
        Set(item.Get(), u"Seven", Variant(std::int32_t(7)));
        ComPtr<IConfigObject> active = Child(item.Get(), u"Active", u"KELvo.OrbTest.ActiveObject.1");
        Set(active.Get(), u"Name", Variant(u"Active"));
        Child(item.Get(), u"Plain", u"");
        Child(item.Get(), u"Broken");
        // The tree is committed before the manager starts and before the read-only connection
        // opens, so the reader works from stored data and not from the writer's open transaction.
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        StartManager();
        connection_ = Connect(CFG_MODE_READONLY);
        ComPtr<IConfigObject> object;
        Variant value;
        ASSERT_EQ(Root(connection_.Get())->get_Property(Bstr(u"Item"), &value), Platform::S_OK);
        ASSERT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()), Platform::S_OK);
        // The path given here is the one that error texts and event inserts quote, so the
        // expectations below depend on its exact spelling.
        reader_ = CConfigObjectReader::Make(manager_.Get(), connection_.Get(), table_, Bstr(u"Top\\Item"), object.Get());
    }
    void TearDown() override
    {
        // Order matters here. The reader goes first because it was made over table_; then the
        // proxies are given null references while the table can still reach them, and the base
        // class cleans up last.
        reader_ = nullptr;
        for (auto& [id, entry] : table_) entry.proxy->UpdateRef(nullptr, nullptr);
        table_.clear();
        ManagerTest::TearDown();
    }

    ComPtr<IConfigConnection> connection_;
    CObjectTable table_;
    ComPtr<CConfigObjectReader> reader_;
};

TEST_F(ReaderTest, ValuesAreConvertedToTheRequiredTypeOrFailWithTheTypeNamed)
{
    struct Case {
        const char16_t* key;
        std::int32_t type;
        std::int32_t flags;
        HRESULT expected;
        Variant value;                    // on success
        HRESULT event;                    // the warning written, 0 for none
        std::vector<std::string> inserts; // of the event and of the error's text
    };
    // A required type of 0 asks for no conversion: Digits stays the string "12", while VT_I4 turns
    // it into the number 12. Flag 2 turns a missing property into S_FALSE with an empty value, but
    // does not excuse a failed conversion, as Letters shows. The third insert of a type error is
    // the type in hexadecimal, so type 20 appears as "14".
    const Case cases[] = {
        {u"Missing", Platform::VT_I4, 2, Platform::S_FALSE, Variant(), 0, {}},
        {u"Missing", Platform::VT_I4, 3, Platform::S_FALSE, Variant(), 0, {}},
        {u"Missing", Platform::VT_I4, 0, ORB_E_PROPERTY_NOT_FOUND, Variant(), ORB_E_PROPERTY_NOT_FOUND,
         {"Missing", "Top\\Item"}},
        {u"Digits", Platform::VT_I4, 0, Platform::S_OK, Variant(std::int32_t(12)), 0, {}},
        {u"Digits", 0, 0, Platform::S_OK, Variant(u"12"), 0, {}},
        {u"Seven", 0, 0, Platform::S_OK, Variant(std::int32_t(7)), 0, {}},
        {u"Seven", Platform::VT_BSTR, 0x10, Platform::S_OK, Variant(u"7"), 0, {}}, // other bits: no effect
        {u"Letters", Platform::VT_I4, 2, ORB_E_INVALID_TYPE, Variant(), ORB_E_INVALID_TYPE,
         {"Letters", "VT_I4", "3", "Top\\Item"}},
        {u"Letters", Platform::VT_DISPATCH, 0, ORB_E_INVALID_TYPE, Variant(), ORB_E_INVALID_TYPE,
         {"Letters", "VT_DISPATCH", "9", "Top\\Item"}},
        {u"Letters", 20, 0, ORB_E_INVALID_TYPE, Variant(), ORB_E_INVALID_TYPE,
         {"Letters", "???", "14", "Top\\Item"}},
        {u"Plain", 0, 0, Platform::S_OK, Variant(static_cast<IUnknown*>(nullptr)), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Bstr(c.key).Utf8() << " as " << c.type << " flags " << c.flags);
        events_->Clear();
        // The output starts out filled, so a call that returns without touching it fails the
        // checks on missing and unconvertible values.
        Variant value(u"left over");
        EXPECT_EQ(reader_->GetPropertyValue(Bstr(c.key), c.type, c.flags, &value), c.expected);
        // S_FALSE counts as success, so the quiet missing cases are checked here, against an empty
        // Variant.
        if (Platform::SUCCEEDED(c.expected)) {
            EXPECT_TRUE(value == c.value);
        } else {
            EXPECT_TRUE(value.IsEmpty());
            const std::string text = ErrorDescription();
            for (const std::string& insert : c.inserts) EXPECT_NE(text.find(insert), std::string::npos) << text;
        }
        const auto written = events_->Entries();
        // An assertion rather than an expectation, because written[0] is read next and must exist.
        ASSERT_EQ(written.size(), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(written[0].id, static_cast<std::uint32_t>(c.event));
            EXPECT_EQ(written[0].type, Platform::EventLog::EventType::Warning);
            EXPECT_EQ(written[0].category, Platform::EventLog::CategoryConfiguration);
            EXPECT_EQ(written[0].inserts, c.inserts);
        }
    }
}

// Reads the same child twice, once with no required type and once as VT_UNKNOWN. Both must give
// one object, and the journal must show a single load, so the second read reuses what the first
// one loaded.
TEST_F(ReaderTest, AReferenceComesBackAsTheActiveProxyOfItsObjectLoadedOnce)
{
    Variant first, second, text;
    ASSERT_EQ(reader_->GetPropertyValue(Bstr(u"Active"), 0, 0, &first), Platform::S_OK);
    ASSERT_EQ(first.Type(), Platform::VT_UNKNOWN);
    ASSERT_TRUE(first.Unknown());
    EXPECT_EQ(Describe(first.Unknown()), "Active#1");
    ASSERT_EQ(reader_->GetPropertyValue(Bstr(u"Active"), Platform::VT_UNKNOWN, 0, &second), Platform::S_OK);
    EXPECT_TRUE(Platform::IsSameObject(first.Unknown(), second.Unknown()));
    const auto journal = Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), std::string("load Active")), 1);
    ComPtr<IConfigObject> object;
    ASSERT_EQ(reader_->get_ConfigObject(object.Put()), Platform::S_OK);
    EXPECT_EQ(Id(object.Get()).size(), 38u);
}

TEST_F(ReaderTest, AReferencedObjectThatCannotLoadFailsTheReadWithItsOwnErrorAndTheChildPath)
{
    Variant value;
    // Flag 2 is passed on purpose: it quiets a missing property, yet a child that exists and
    // cannot load must still fail. The path in the text has to be the child's own, one level below
    // the reader's.
    EXPECT_EQ(reader_->GetPropertyValue(Bstr(u"Broken"), 0, 2, &value), ORB_E_PROGID_NOT_SPECIFIED);
    EXPECT_NE(ErrorDescription().find("path: Top\\Item\\Broken"), std::string::npos) << ErrorDescription();
    EXPECT_TRUE(value.IsEmpty());
}

TEST(ReaderTypeNameTest, TypesAreNamedAsTheirVariantTypesAndOthersAsQuestionMarks)
{
    // The cases sit around the ends of the named range: 14 is named, while 15 and -1 are not. Type
    // 20 is a real variant type, VT_I8, but gets question marks as well.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "VT_EMPTY"}, {3, "VT_I4"},      {8, "VT_BSTR"}, {13, "VT_UNKNOWN"},
        {14, "VT_DECIMAL"}, {15, "???"}, {20, "???"},  {-1, "???"},
    };
    for (const auto& [type, name] : cases) EXPECT_STREQ(RequiredTypeName(type), name) << type;
}

} // namespace
} // namespace KELvo::Orb::Tests
