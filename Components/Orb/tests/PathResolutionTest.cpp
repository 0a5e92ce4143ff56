// Resolving configuration paths from the root object: every spelling of a path names the
// object its plain form names, and each way a segment can fail has its own answer.
#include "Components/Orb/ConfigPath.h"
#include "Components/Orb/tests/OrbTestSupport.h"

namespace KELvo::Orb::Tests {
namespace {

// The fixture stores a small tree, the root with a child A that has a child B, and gives B a
// string property Name. It notes the identifiers while writing, commits, and then opens a separate
// read-only connection, through which the cases resolve their paths.
class PathResolutionTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> root = Root(writer.Get());
        ComPtr<IConfigObject> a = Child(root.Get(), u"A");
        ComPtr<IConfigObject> b = Child(a.Get(), u"B");
        Set(b.Get(), u"Name", Variant(u"twelve"));
        // These identifiers come from the writer's objects and are later compared with objects
        // found by the reader, so an object has to keep its identifier across connections.
        ids_[kRoot] = Id(root.Get());
        ids_[kA] = Id(a.Get());
        ids_[kB] = Id(b.Get());
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
        reader_ = Connect(CFG_MODE_READONLY);
    }

    // The enumerators index ids_, so their order and the array's size must change together.
    enum Which { kRoot, kA, kB };
    std::u16string ids_[3];
    ComPtr<IConfigConnection> reader_;
};

// Either slash separates segments, and empty segments count for nothing. For example, "A//\B\/"
// leaves just A and B, and so names the same object as "A\B"; a path of separators alone leaves no
// segment and names the root.
TEST_F(PathResolutionTest, EverySpellingOfAPathNamesTheObjectOfItsPlainForm)
{
    struct Case {
        const char16_t* path;
        Which expected;
    };
    const Case cases[] = {
        {u"", kRoot},
        {u"\\", kRoot},
        {u"/\\//", kRoot},
        {u"A", kA},
        {u"A\\B", kB},
        {u"A/B", kB},
        {u"\\A\\B", kB},
        {u"/A/B/", kB},
        {u"A\\\\B", kB},
        {u"A//\\B\\/", kB},
        {u"\\A/B", kB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.path).Utf8());
        ComPtr<IConfigObject> found = ResolveConfigPath(reader_.Get(), c.path);
        ASSERT_TRUE(found);
        EXPECT_EQ(Id(found.Get()), ids_[c.expected]);
        // The identifier is checked a second time in its binary form, so ConfigObjectId has to
        // agree with the text that Id gives.
        Platform::GUID id;
        ASSERT_EQ(Platform::GuidFromString(ids_[c.expected], &id), Platform::S_OK);
        EXPECT_EQ(ConfigObjectId(found.Get()), id);
    }
}

// A segment that does not exist gives the not-found code, at the end of the path or before it. A
// segment that exists but holds a plain value gives E_UNEXPECTED: "a\B\Name" finds the string
// "twelve" where an object is needed. With "\More" behind it the answer stays the same, so the
// string is what counts and not the missing name after it.
TEST_F(PathResolutionTest, ASegmentThatIsNotAnObjectValuedPropertyFails)
{
    struct Case {
        const char16_t* path;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"A\\Missing", static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND)},
        {u"Missing\\B", static_cast<HRESULT>(E_CFG_PROPERTY_NOT_FOUND)},
        {u"a\\B\\Name", Platform::E_UNEXPECTED}, // names compare without regard to case
        {u"A\\B\\Name\\More", Platform::E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.path).Utf8());
        try {
            ResolveConfigPath(reader_.Get(), c.path);
            // Returning without an exception is the failure here. ADD_FAILURE lets the loop go on
            // to the other rows, and the trace above names the path at fault.
            ADD_FAILURE() << "resolved";
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), c.expected);
        }
    }
}

} // namespace
} // namespace KELvo::Orb::Tests
