#include "Components/Mmc/ConsoleUi/NamespaceExtensionHelper.h"
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"
#include "Components/Mmc/ConsoleUi/SnapinState.h"
#include "Platform/Com/MemoryStream.h"
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/DataObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Platform;
using namespace KELvo;

// A connection part on a clock that stands still, so that cookies meet in one tick.
class CConnection final : public ComObject<CConnection, CNamespaceExtensionHelper> {
public:
    // Fixed until a case changes it, which makes the cookies predictable: the first child
    // registered gets 5000.
    DWORD tick = 5000;
    int rootRefreshes = 0;

protected:
    // Counts the calls, so that a case can tell that a refresh arrived and how often.
    void RefreshRoot() override { ++rootRefreshes; }
    DWORD TickCount() const override { return tick; }
};

// A snap-in's bag: the snap-in names its class.
class CBag final : public ComObject<CBag, CPersistStreamImpl, Via<IPersist, CPersistStreamImpl>> {
public:
    // The comma stores the id first and then yields S_OK as the value returned.
    HRESULT GetClassID(CLSID* clsid) override { return *clsid = MakeGuid("{2E5C7A91-4B3D-4F6E-8A1C-9D0B2F4E6A83}"), S_OK; }
};

// The data object of a node of the snap-in above.
class CCarrier final : public ComObject<CCarrier, Ui::IDataObject, IKelvoSnapinDataObject> {
public:
    explicit CCarrier(IKelvoSnapin* snapin) : snapin_(snapin) {}
    // This and the four calls below give no data, so a connection made through the carrier rests
    // on GetSnapin.
    HRESULT GetItem(Ui::MMC_COOKIE*, Ui::DATA_OBJECT_TYPES*) override { return E_UNEXPECTED; }
    HRESULT GetNodeType(GUID*) override { return E_NOTIMPL; }
    HRESULT GetDisplayName(Ui::LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT GetSnapinClassId(CLSID*) override { return E_NOTIMPL; }
    HRESULT GetObjectTypes(std::vector<GUID>*) override { return S_FALSE; }
    HRESULT GetSnapin(IKelvoSnapin** snapin) override
    {
        // By COM's rule a pointer handed out carries a reference for the caller, hence the AddRef
        // before returning; without it the caller's Release would take away one it does not own.
        if (!snapin) return E_POINTER;
        *snapin = snapin_.Get();
        (*snapin)->AddRef();
        return S_OK;
    }

private:
    ComPtr<IKelvoSnapin> snapin_;
};

std::vector<std::uint8_t> Bytes(IStream* s)
{
    std::vector<std::uint8_t> bytes;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(ReadStreamBytes(s, &bytes), S_OK);
    return bytes;
}

// The bag's form of a name: its byte length with the zero, then UTF-16LE with the zero.
void PutName(std::vector<std::uint8_t>& out, const char* name)
{
    // For "pbx" this is (3 + 1) * 2 = 8, so 12 bytes are written: 8, 0, 0, 0 and then four units
    // of two bytes.
    const auto n = static_cast<std::uint32_t>((std::strlen(name) + 1) * 2);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    // The test for the end comes after the push, so the closing zero is written too. The high byte
    // is fixed at 0, which is right for ASCII names.
    for (const char* c = name;; ++c) {
        out.push_back(static_cast<std::uint8_t>(*c));
        out.push_back(0);
        if (!*c) break;
    }
}

// Cookies start from the clock's tick and move on when that number is taken or is 0.
TEST(ConnectionTest, CookiesInOneTickAreTheNextFreeAndBadArgumentsAreRefused)
{
    auto parent = CConnection::Make();
    auto a = CConnection::Make(), b = CConnection::Make(), c = CConnection::Make();
    DWORD first = 0, second = 0, third = 0;
    ASSERT_EQ(parent->Register(a.Get(), &first), S_OK);
    ASSERT_EQ(parent->Register(b.Get(), &second), S_OK);
    EXPECT_EQ(first, 5000u);
    EXPECT_EQ(second, 5001u) << "same tick: the next free cookie";
    // A clock at 0 is the edge case: the tick itself may not be used, so the next number, 1, is
    // expected.
    parent->tick = 0;
    ASSERT_EQ(parent->Register(c.Get(), &third), S_OK);
    EXPECT_EQ(third, 1u) << "0 is never a cookie";

    EXPECT_EQ(parent->Register(a.Get(), nullptr), E_POINTER);
    EXPECT_EQ(parent->Register(nullptr, &third), E_INVALIDARG);
    // 4242 was never handed out, and below the second removal of the same cookie is refused in the
    // same way.
    EXPECT_EQ(parent->Unregister(4242), E_INVALIDARG);
    EXPECT_EQ(parent->Unregister(second), S_OK);
    EXPECT_EQ(parent->Unregister(second), E_INVALIDARG);
    // Three were registered and one removed; the refused calls in between changed nothing.
    EXPECT_EQ(parent->ChildCount(), 2u);

    EXPECT_EQ(std::u16string(CNamespaceExtensionHelper::GetPropertyName(3)), u"Primary");
    EXPECT_EQ(std::u16string(CNamespaceExtensionHelper::GetPropertyName(0)), u"Computer");
    // An index past either end gives an empty string and not null, from which a std::u16string
    // could not be built.
    EXPECT_EQ(std::u16string(CNamespaceExtensionHelper::GetPropertyName(4)), u"");
    EXPECT_EQ(std::u16string(CNamespaceExtensionHelper::GetPropertyName(-1)), u"");
}

// Follows one child through its life: alone, connected, holding a value of its own, refreshed and
// at last released by the parent.
TEST(ConnectionTest, AChildAsksItsParentForWhatItDoesNotHoldAndDisconnectsFromIt)
{
    auto parent = CConnection::Make();
    auto child = CConnection::Make();
    parent->SetConnectionProperty(Bstr(u"Computer"), Variant(u"pbx1"));
    Variant value;
    EXPECT_EQ(child->GetProperty(Bstr(u"Computer"), &value), S_FALSE) << "no parent yet";

    auto carrier = CCarrier::Make(parent.Get());
    ASSERT_EQ(child->ConnectToParent(carrier.Get()), S_OK);
    EXPECT_TRUE(child->Connected());
    // The cookie comes from the parent's clock, since it is the parent that registers the child.
    EXPECT_EQ(child->Cookie(), 5000u);
    EXPECT_EQ(child->ConnectToParent(carrier.Get()), S_FALSE) << "a parent is set already";
    ASSERT_EQ(child->GetProperty(Bstr(u"Computer"), &value), S_OK);
    EXPECT_EQ(value.Str().View(), u"pbx1");
    EXPECT_EQ(child->GetProperty(Bstr(u"User"), &value), S_FALSE) << "neither holds it";
    // A value the child holds itself hides the parent's, so "own" is expected and no longer
    // "pbx1".
    child->SetConnectionProperty(Bstr(u"Computer"), Variant(u"own"));
    ASSERT_EQ(child->GetProperty(Bstr(u"Computer"), &value), S_OK);
    EXPECT_EQ(value.Str().View(), u"own");

    // Refresh reaches the root and every registered child.
    ASSERT_EQ(parent->Refresh(), S_OK);
    EXPECT_EQ(parent->rootRefreshes, 1);
    EXPECT_EQ(child->rootRefreshes, 1);
    // Here the refresh starts at the parent's handler for a refresh from above, and still goes on
    // to the child, whose count rises from 1 to 2.
    ASSERT_EQ(parent->OnParentRefresh(), S_OK);
    EXPECT_EQ(child->rootRefreshes, 2);

    // A data object that names no snap-in connects to nothing.
    auto other = CConnection::Make();
    // S_FALSE and not an error: having no parent to connect to is a normal outcome.
    EXPECT_EQ(other->ConnectToParent(Ui::MakeDataObject({}).Get()), S_FALSE);
    EXPECT_FALSE(other->Connected());

    // The parent lets all go: the child leaves, its Unregister finding nothing.
    parent->DisconnectAll();
    // Both sides must forget the link: the parent has no children left, and the child has neither
    // parent nor cookie.
    EXPECT_EQ(parent->ChildCount(), 0u);
    EXPECT_FALSE(child->HasParent());
    EXPECT_EQ(child->Cookie(), 0u);
    EXPECT_TRUE(child->Connected()) << "it once connected, so it is no stand-alone snap-in";
}

// Three properties are set and three entries saved, but not the same three: Password is left out
// and Primary is added.
TEST(ConnectionTest, AStandAloneSnapinKeepsComputerPrimaryAndUserInCodeUnitOrder)
{
    auto connection = CConnection::Make();
    connection->SetConnectionProperty(Bstr(u"Computer"), Variant(u"pbx"));
    connection->SetConnectionProperty(Bstr(u"User"), Variant(u"ad"));
    connection->SetConnectionProperty(Bstr(u"Password"), Variant(u"secret"));
    auto bagObject = CBag::Make();
    CPersistStreamImpl& bag = *bagObject;
    ComPtr<IStream> s = MakeMemoryStream();
    ASSERT_EQ(SaveSnapinState(bag, *connection, s.Get(), 1), S_OK);

    // The stream opens with the number of entries in four bytes, lowest first. The entries follow
    // sorted by name, so Primary stands between Computer and User.
    std::vector<std::uint8_t> expected = {3, 0, 0, 0};
    PutName(expected, "Computer");
    expected.insert(expected.end(), {8, 0}); // VT_BSTR, then the text as a name
    PutName(expected, "pbx");
    PutName(expected, "Primary");
    // The type takes two bytes and so does the value; VARIANT_TRUE is -1, which in 16 bits is FF
    // FF.
    expected.insert(expected.end(), {11, 0, 0xFF, 0xFF}); // VT_BOOL, VARIANT_TRUE
    PutName(expected, "User");
    expected.insert(expected.end(), {8, 0});
    PutName(expected, "ad");
    EXPECT_EQ(Bytes(s.Get()), expected) << "the password is never kept";

    auto noneObject = CBag::Make();
    CPersistStreamImpl& none = *noneObject;
    ComPtr<IStream> alone = MakeMemoryStream();
    // A connection with no properties still saves one entry, Primary.
    ASSERT_EQ(SaveSnapinState(none, *CConnection::Make(), alone.Get(), 1), S_OK);
    std::vector<std::uint8_t> primary = {1, 0, 0, 0};
    PutName(primary, "Primary");
    primary.insert(primary.end(), {11, 0, 0xFF, 0xFF});
    EXPECT_EQ(Bytes(alone.Get()), primary);

    // Loading gives the connection its computer and user back.
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    auto loadedObject = CBag::Make();
    CPersistStreamImpl& loaded = *loadedObject;
    auto fresh = CConnection::Make();
    ASSERT_EQ(LoadSnapinState(loaded, *fresh, s.Get()), S_OK);
    Variant value;
    ASSERT_TRUE(fresh->ConnectionProperty(Bstr(u"User"), &value));
    EXPECT_EQ(value.Str().View(), u"ad");
    // The password was never written, so a loaded connection has to be given one again.
    EXPECT_FALSE(fresh->ConnectionProperty(Bstr(u"Password"), &value));
    EXPECT_EQ(loaded.IsDirty(), S_FALSE) << "loading does not make the bag dirty";
}

TEST(ConnectionTest, DirtyStateFollowsChangedValuesAndSavesThatClearIt)
{
    auto bagObject = CBag::Make();
    CPersistStreamImpl& bag = *bagObject;
    EXPECT_EQ(bag.IsDirty(), S_FALSE);
    ComPtr<IPersistStream> persist;
    // The bag must answer for IPersist as well as for IPersistStream; the next query checks the
    // base interface.
    ASSERT_EQ(bagObject->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    ComPtr<IPersist> plain;
    ASSERT_EQ(bagObject->QueryInterface(IID_IPersist, plain.PutVoid()), S_OK);
    bag.SetValue(Bstr(u"Computer"), Variant(u"pbx"));
    EXPECT_EQ(bag.IsDirty(), S_OK);
    ComPtr<IStream> s = MakeMemoryStream();
    // The last argument says whether the save clears the dirty mark: 0 leaves it, 1 clears it.
    ASSERT_EQ(bag.Save(s.Get(), 0), S_OK);
    EXPECT_EQ(bag.IsDirty(), S_OK) << "a save that does not ask keeps it dirty";
    ASSERT_EQ(bag.Save(s.Get(), 1), S_OK);
    EXPECT_EQ(bag.IsDirty(), S_FALSE);
    // The bag compares before it marks: storing "pbx" again leaves it unchanged, while "pbx2"
    // below makes it dirty.
    bag.SetValue(Bstr(u"Computer"), Variant(u"pbx"));
    EXPECT_EQ(bag.IsDirty(), S_FALSE) << "an equal value changes nothing";
    bag.SetValue(Bstr(u"Computer"), Variant(u"pbx2"));
    EXPECT_EQ(bag.IsDirty(), S_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(bag.GetSizeMax(&size), S_OK);
    EXPECT_EQ(size, 0x100000u);
}

TEST(ConnectionTest, ValuesOfEveryWidthRoundTripAndADamagedStreamKeepsWhatWasRead)
{
    auto bagObject = CBag::Make();
    CPersistStreamImpl& bag = *bagObject;
    // Between them these and the literals below cover integers of one to eight bytes, both
    // floating types, currency, date, error, text and boolean, so a wrong width in saving or
    // loading would shift what follows.
    Variant i1, ui2, r4, cy, i8, error, date;
    i1.SetI1(-3);
    ui2.SetUI2(65000);
    r4.SetR4(1.5f);
    cy.SetCy(123456);
    i8.SetI8(-9000000000LL);
    error.SetError(static_cast<HRESULT>(0x80004005));
    date.SetDate(45000.25);
    // "ab" is put in last although it sorts right after "a", which shows that the order of
    // insertion does not count.
    const std::pair<const char16_t*, Variant> values[] = {
        {u"a", i1}, {u"b", ui2}, {u"c", r4}, {u"d", cy}, {u"e", i8}, {u"f", error}, {u"g", date},
        {u"h", Variant(std::int32_t{7})}, {u"i", Variant(2.25)}, {u"j", Variant(u"text")}, {u"k", Variant(false)},
        {u"ab", Variant(u"after its prefix")},
    };
    for (const auto& [name, value] : values) bag.SetValue(Bstr(name), value);
    // A thirteenth entry, whose name is null and not empty; it must survive the round trip too.
    bag.SetValue(Bstr(), Variant(std::int32_t{1}));
    ComPtr<IStream> s = MakeMemoryStream();
    ASSERT_EQ(bag.Save(s.Get(), 1), S_OK);
    ASSERT_EQ(bag.Values().begin()->first, std::nullopt) << "the null name comes first";
    // The order is the null name, "a", "ab" and then "b", so the third place is two steps from the
    // start.
    ASSERT_EQ(std::next(bag.Values().begin(), 2)->first, std::u16string(u"ab")) << "a prefix before what extends it";

    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    auto loadedObject = CBag::Make();
    CPersistStreamImpl& loaded = *loadedObject;
    ASSERT_EQ(loaded.Load(s.Get()), S_OK);
    for (const auto& [name, value] : values) {
        Variant got;
        ASSERT_TRUE(loaded.GetValue(Bstr(name), &got));
        EXPECT_TRUE(got == value) << std::string(Bstr(name).Utf8());
    }
    // A null target asks just whether the name is there.
    EXPECT_TRUE(loaded.GetValue(Bstr(), nullptr));

    std::vector<std::uint8_t> cut = Bytes(s.Get());
    // The last entry is "k", a boolean that ends in two bytes of type and two of value. Taking off
    // three leaves half of its type, so that entry cannot be read and the 12 of 13 before it
    // remain.
    cut.resize(cut.size() - 3);
    auto damagedObject = CBag::Make();
    CPersistStreamImpl& damaged = *damagedObject;
    EXPECT_EQ(damaged.Load(MakeMemoryStream(cut).Get()), STG_E_READFAULT);
    EXPECT_EQ(damaged.Values().size(), 12u) << "the entries before the damage stay";
}

} // namespace
