// Display names of active objects: "KELvo.ORB:" with a path, or with "!" and an identifier,
// bind to what the manager's lookups give.
#include "Components/Orb/OrbDisplayName.h"
#include "Components/Orb/tests/OrbTestSupport.h"

namespace KELvo::Orb::Tests {
namespace {

// A name parses when it starts with the KELvo.ORB: prefix, in either case. What follows is kept
// exactly as written, leading slash included, and may be empty. A "!" right after the prefix
// switches to an identifier, which has to stand in braces: the same digits without braces fail,
// and so does "!" with nothing behind it.
TEST(PathDisplayNameTest, NamesParseIntoAPathOrAnIdentifier)
{
    struct Case {
        const char16_t* name;
        bool parses;
        bool byId;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"KELvo.ORB:Start\\Switch", true, false, u"Start\\Switch"},
        {u"KELvo.ORB:/Start/Switch", true, false, u"/Start/Switch"},
        {u"kelvo.orb:Start", true, false, u"Start"},
        {u"KELvo.ORB:", true, false, u""},
        {u"KELvo.ORB:!{0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7A01}", true, true, u"{0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7A01}"},
        {u"KELvo.ORB:!0B5E1C62-3F0D-4E37-9A51-6C1D2E4F7A01", false, false, u""},
        {u"KELvo.ORB:!", false, false, u""},
        {u"KELvo.ORX:Start", false, false, u""},
        {u"KELvo.OR", false, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.name).Utf8());
        std::optional<OrbDisplayName> parsed = ParseOrbDisplayName(c.name);
        ASSERT_EQ(parsed.has_value(), c.parses);
        // A row that must not parse ends here, since the empty optional may not be dereferenced;
        // its byId and text are never compared.
        if (!parsed) continue;
        EXPECT_EQ(parsed->byId, c.byId);
        EXPECT_EQ(parsed->text, c.text);
    }
}

// The same object is bound once by its path and once by its identifier, and both ways must end at
// one active object. The identifier is only known once the object has been made in the store, so
// this name is put together at run time.
TEST_F(ManagerTest, DisplayNamesBindThroughTheManagersLookups)
{
    ComPtr<IConfigConnection> writer = Connect();
    ComPtr<IConfigObject> object = Child(Root(writer.Get()).Get(), u"Named", u"KELvo.OrbTest.ActiveObject.1");
    Set(object.Get(), u"Name", Variant(u"Named"));
    const std::u16string id = Id(object.Get());
    // The object is committed before the manager starts, so the lookups work on stored
    // configuration and not on a transaction that is still open.
    ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);
    StartManager();

    ComPtr<ITestActiveObject> byPath, byId;
    ASSERT_EQ(BindOrbDisplayName(manager_.Get(), u"KELvo.ORB:\\Named", IID_ITestActiveObject, byPath.PutVoid()),
              Platform::S_OK);
    ASSERT_EQ(BindOrbDisplayName(manager_.Get(), u"KELvo.ORB:!" + id, IID_ITestActiveObject, byId.PutVoid()),
              Platform::S_OK);
    // Identity is compared, not pointer values, because COM lets one object hand out different
    // pointers for the same interface.
    EXPECT_TRUE(Platform::IsSameObject(byPath.Get(), byId.Get()));
    ComPtr<IUnknown> none;
    // Two failures are kept apart: a well-formed name whose path leads nowhere gives the lookup's
    // error, while a name with another prefix is turned down with a code of its own.
    EXPECT_EQ(BindOrbDisplayName(manager_.Get(), u"KELvo.ORB:Nowhere", Platform::IID_IUnknown, none.PutVoid()),
              ORB_E_PROPERTY_NOT_FOUND);
    EXPECT_EQ(BindOrbDisplayName(manager_.Get(), u"Other:Named", Platform::IID_IUnknown, none.PutVoid()),
              static_cast<HRESULT>(0x800401E4));
}

} // namespace
} // namespace KELvo::Orb::Tests
