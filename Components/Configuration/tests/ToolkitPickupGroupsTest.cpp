// Pickup groups: the numbered list under "PickupGroups" (new groups, removal and the
// renumbering it brings), the default group found by its identity, the texts a group keeps,
// and the lines that join a group, leave it, and are listed by it.
#include "Components/Configuration/SettingsKit/CtkPickupGroups.h"
#include "Components/Configuration/tests/ToolkitDialPlanTest.h"

#include <functional>

namespace KELvo::SettingsStore::Tests {
namespace {

using Platform::DISP_E_BADINDEX;
using Platform::E_ACCESSDENIED;
using Platform::E_INVALIDARG;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// Exercises pickup groups through the toolkit's interfaces and checks the outcome again in the
// stored configuration list. SetUp fetches the list and its default group, which stands at
// position 0, and the tests then add groups, remove them and attach lines. StoredIds and Ids turn
// both sides into ordered identities, so one comparison covers content, order and numbering. A
// line's membership is read from two ends: Members asks the group and GroupOf asks the line. The
// two can differ, because an internal line names its group but is not listed by it.
class ToolkitPickupGroupsTest : public ToolkitDialPlanTest {
protected:
    void SetUp() override
    {
        ToolkitDialPlanTest::SetUp();
        ASSERT_EQ(switchboard_->get_PickupGroups(groups_.Put()), S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(groups_->get_DefaultPickupGroup(default_.Put()), S_OK) << ErrorDescription().Utf8();
    }

    // A failure is recorded without ending the test, and the returned pointer may then be null. A
    // test that goes on to use the group should assert it first where that matters.
    ComPtr<ICtkSwitchboardPickupGroup> AddNew(const char16_t* name)
    {
        ComPtr<ICtkSwitchboardPickupGroup> group;
        EXPECT_EQ(groups_->AddNew(Bstr(name), group.Put()), S_OK) << ErrorDescription().Utf8();
        return group;
    }
    static Bstr Id(ICtkObject* object)
    {
        Bstr id;
        EXPECT_EQ(object->get_Identity(&id), S_OK);
        return id;
    }
    // The identities stored under "0", "1", ... of the list, checked against its "Count".
    std::vector<Bstr> StoredIds()
    {
        ComPtr<IConfigObject> list = ConfigOf(groups_.Get());
        // Starts at -1, which no number of entries can equal, so a Count that could not be read
        // also fails the comparison below.
        std::int32_t count = -1;
        EXPECT_EQ(GetConfigPropertyLong(list.Get(), u"Count", &count), S_OK);
        std::vector<Bstr> ids;
        // The walk ends at the first missing position, so a gap shows up as a shortfall: entries
        // "0" and "2" with a Count of 2 give one identity against two. An entry stored past Count
        // gives one too many.
        for (std::int32_t i = 0;; ++i) {
            ComPtr<IConfigObject> item;
            if (GetConfigPropertyObject(list.Get(), Platform::Utf8ToUtf16(std::to_string(i)), item.Put()) != S_OK) break;
            Bstr id;
            EXPECT_EQ(item->get_ID(&id), S_OK);
            ids.push_back(id);
        }
        EXPECT_EQ(static_cast<std::int32_t>(ids.size()), count) << "nothing is stored past \"Count\"";
        return ids;
    }
    // Keeps the order of its arguments, so comparing with StoredIds also proves which position
    // each group has after a renumbering.
    static std::vector<Bstr> Ids(std::initializer_list<ICtkObject*> objects)
    {
        std::vector<Bstr> ids;
        for (ICtkObject* object : objects) ids.push_back(Id(object));
        return ids;
    }
    static std::vector<ICtkSwitchboardGenericLine*> Members(ICtkSwitchboardPickupGroup* group)
    {
        ComPtr<IEnumCtkSwitchboardLine> lines;
        EXPECT_EQ(group->EnumerateLines(lines.Put()), S_OK) << ErrorDescription().Utf8();
        std::vector<ICtkSwitchboardGenericLine*> members;
        // Without an enumerator there is nothing to walk. The failed expectation above has already
        // been recorded, and the caller gets an empty list instead of a crash.
        if (!lines) return members;
        for (;;) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            Platform::ULONG fetched = 0;
            if (lines->Next(1, line.Put(), &fetched) != S_OK || fetched == 0) break;
            // Raw pointers are enough for the tests, which compare them by address with the lines
            // they created themselves.
            members.push_back(line.Get()); // the connection keeps the line alive
        }
        return members;
    }
    // The group a line names; null when none.
    static Bstr GroupOf(ICtkSwitchboardGenericLine* line, HRESULT expected = S_OK)
    {
        ComPtr<ICtkSwitchboardPickupGroup> group;
        EXPECT_EQ(line->get_PickupGroup(group.Put()), expected);
        // A line without a group leaves the pointer null, and the caller sees an empty identity.
        // Such callers pass S_FALSE as the expected result, since that is what the getter answers
        // then.
        return group ? Id(group.Get()) : Bstr();
    }

    ComPtr<ICtkSwitchboardPickupGroups> groups_;
    ComPtr<ICtkSwitchboardPickupGroup> default_;
};
KELVO_SETTINGS_STORE_ON_BOTH_BACKENDS(ToolkitPickupGroupsTest);

TEST_P(ToolkitPickupGroupsTest, AddNewAppendsAGroupWithItsFirstProperties)
{
    ComPtr<ICtkSwitchboardPickupGroup> sales = AddNew(u"Sales");
    ComPtr<ICtkSwitchboardPickupGroup> again = AddNew(u"Sales");
    ASSERT_TRUE(sales && again);
    EXPECT_NE(Id(sales.Get()), Id(again.Get())) << "one name, two groups";
    EXPECT_EQ(StoredIds(), Ids({default_.Get(), sales.Get(), again.Get()}));

    ComPtr<IConfigObject> config = ConfigOf(sales.Get());
    Bstr cls;
    EXPECT_EQ(config->get_Class(&cls), S_OK);
    EXPECT_EQ(cls, Bstr(u"SwitchboardLineGroup"));
    const struct {
        const char16_t* name;
        const char16_t* value;
    } stored[] = {
        {u"__HostProcess", u"Switchboard"}, {u"__ProgID", u"KELvo.Switchboard.Group"}, {u"DisplayName", u"Sales"},
        {u"SD", u""},                       {u"Address", u""},
    };
    // The result is checked along with the text because value starts out empty: for "SD" and
    // "Address" a failed read would otherwise look like the expected empty text.
    for (const auto& p : stored) {
        Bstr value;
        EXPECT_EQ(GetConfigPropertyString(config.Get(), p.name, &value), S_OK) << Platform::Utf16ToUtf8(p.name);
        EXPECT_EQ(value.View(), std::u16string_view(p.value)) << Platform::Utf16ToUtf8(p.name);
    }
    // Starts as the opposite of the expected answer, so a getter that succeeds without writing its
    // result is caught.
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_TRUE;
    EXPECT_EQ(sales->get_IsDefault(&isDefault), S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_FALSE);
    EXPECT_EQ(groups_->AddNew(Bstr(u"x"), nullptr), E_INVALIDARG);
}

TEST_P(ToolkitPickupGroupsTest, TheTextsAreStoredAsGiven)
{
    ComPtr<ICtkSwitchboardPickupGroup> group = AddNew(u"Ops");
    // Gives the default group the address 500 first, so that the second case below stores a real
    // duplicate and shows that addresses need not be unique.
    ASSERT_EQ(default_->put_Address(Bstr(u"500")), S_OK);
    // Pairs a setter with its getter as member pointers, so one loop serves all the texts. The
    // rows run in order on the same group, and the second address replaces the first: 12ab, then
    // 500.
    const struct {
        const char* what;
        HRESULT (ICtkSwitchboardPickupGroup::*put)(const Bstr&);
        HRESULT (ICtkSwitchboardPickupGroup::*get)(Bstr*);
        const char16_t* value;
    } cases[] = {
        {"an address with letters", &ICtkSwitchboardPickupGroup::put_Address, &ICtkSwitchboardPickupGroup::get_Address,
         u"12ab"},
        {"another group's address", &ICtkSwitchboardPickupGroup::put_Address, &ICtkSwitchboardPickupGroup::get_Address,
         u"500"},
        {"any access text", &ICtkSwitchboardPickupGroup::put_SecurityDescriptor,
         &ICtkSwitchboardPickupGroup::get_SecurityDescriptor, u"!Everyone(W), Ops"},
        {"an empty name", &ICtkSwitchboardPickupGroup::put_DisplayName, &ICtkSwitchboardPickupGroup::get_DisplayName,
         u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((group.Get()->*c.put)(Bstr(c.value)), S_OK) << c.what;
        Bstr read;
        EXPECT_EQ((group.Get()->*c.get)(&read), S_OK) << c.what;
        EXPECT_EQ(read.View(), std::u16string_view(c.value)) << c.what;
    }
}

TEST_P(ToolkitPickupGroupsTest, TheDefaultGroupIsFoundByItsIdentity)
{
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_FALSE;
    EXPECT_EQ(default_->get_IsDefault(&isDefault), S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);
    ComPtr<ICtkSwitchboardPickupGroup> first;
    ASSERT_EQ(groups_->get_Item(Variant(std::int32_t{0}), first.Put()), S_OK);
    EXPECT_EQ(first.Get(), default_.Get()) << "one object per configuration object";
    EXPECT_EQ(groups_->get_DefaultPickupGroup(nullptr), E_INVALIDARG);

    // A list that does not hold the default group still finds it.
    ComPtr<IConfigConnection> c = Connect();
    ComPtr<IConfigObject> root, list;
    ASSERT_EQ(c->get_RootObject(root.Put()), S_OK);
    Variant value;
    ASSERT_EQ(GetConfigPropertyByPath(root.Get(), u"Switchboard", u"PickupGroups", &value), S_OK);
    ASSERT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, list.PutVoid()), S_OK);
    // The entry and Count have to change together, or the list would claim a group it no longer
    // holds.
    ASSERT_EQ(list->Delete(Bstr(u"0")), S_OK);
    ASSERT_EQ(PutConfigPropertyLong(list.Get(), u"Count", 0), S_OK);
    ComPtr<ICtkConnection> other;
    // The toolkit connection is opened over c itself, so it works on the list as just emptied
    // there, with no commit in between.
    ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, c.Get(), other.Put()), S_OK);
    ComPtr<ICtkSwitchboard> facade;
    ComPtr<ICtkSwitchboardPickupGroups> empty;
    ASSERT_EQ(other->get_Switchboard(facade.Put()), S_OK);
    ASSERT_EQ(facade->get_PickupGroups(empty.Put()), S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(empty->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    ComPtr<ICtkSwitchboardPickupGroup> found;
    // Count is 0 at this point, so the group cannot have come from a position in the list.
    ASSERT_EQ(empty->get_DefaultPickupGroup(found.Put()), S_OK);
    EXPECT_EQ(found->get_IsDefault(&isDefault), S_OK);
    EXPECT_EQ(isDefault, Platform::VARIANT_TRUE);

    // The first group of an empty list goes into "0".
    ComPtr<ICtkSwitchboardPickupGroup> added;
    // A new group takes the position that Count gives and then raises Count: from 0, it is stored
    // under "0" and Count becomes 1.
    ASSERT_EQ(empty->AddNew(Bstr(u"First"), added.Put()), S_OK);
    std::int32_t stored = -1;
    EXPECT_EQ(GetConfigPropertyLong(list.Get(), u"Count", &stored), S_OK);
    EXPECT_EQ(stored, 1);
    ComPtr<IConfigObject> zero;
    ASSERT_EQ(GetConfigPropertyObject(list.Get(), u"0", zero.Put()), S_OK);
    Bstr zeroId;
    EXPECT_EQ(zero->get_ID(&zeroId), S_OK);
    EXPECT_EQ(zeroId, Id(added.Get()));
}

TEST_P(ToolkitPickupGroupsTest, RemoveTakesAPositionOrAGroupAndRenumbersTheRest)
{
    // With the default group at 0, the list now holds A at 1, B at 2 and C at 3, so Count is 4 and
    // position 4 is the first one past the end.
    ComPtr<ICtkSwitchboardPickupGroup> a = AddNew(u"A"), b = AddNew(u"B"), c = AddNew(u"C");
    // Taken while A is still in the list, because after the removal its position belongs to
    // another group and A's configuration object could no longer be reached that way.
    ComPtr<IConfigObject> aConfig = ConfigOf(a.Get());
    // A valid object that supports IDispatch but is not a group of this list, which separates this
    // refusal from that of the null object.
    ComPtr<Platform::IDispatch> notAnElement(static_cast<Platform::IDispatch*>(switchboard_.Get()));
    const struct {
        const char* what;
        Variant index;
        HRESULT expected;
    } refused[] = {
        {"a display name", Variant(Bstr(u"B")), DISP_E_BADINDEX},
        {"the position Count", Variant(std::int32_t{4}), DISP_E_BADINDEX},
        {"a negative position", Variant(std::int32_t{-1}), DISP_E_BADINDEX},
        {"a null object", Variant(static_cast<Platform::IDispatch*>(nullptr)), DISP_E_BADINDEX},
        {"an object that is no element", Variant(notAnElement.Get()), DISP_E_BADINDEX},
    };
    for (const auto& r : refused) EXPECT_EQ(groups_->Remove(r.index), r.expected) << r.what;
    EXPECT_EQ(StoredIds(), Ids({default_.Get(), a.Get(), b.Get(), c.Get()})) << "refusals change nothing";

    // Taking out position 1 closes the gap: B moves from 2 to 1 and C from 3 to 2.
    EXPECT_EQ(groups_->Remove(Variant(std::int32_t{1})), S_OK);
    EXPECT_EQ(StoredIds(), Ids({default_.Get(), b.Get(), c.Get()}));
    std::int32_t mark = 0;
    // The configuration object outlives its place in the list and carries a deletion mark. The
    // calls on a below are refused although the test still holds a valid pointer to it.
    EXPECT_EQ(GetConfigPropertyLong(aConfig.Get(), kCtkDeletedProperty, &mark), S_OK);
    EXPECT_EQ(mark, 1);
    Platform::VARIANT_BOOL isDefault = Platform::VARIANT_TRUE;
    EXPECT_EQ(a->get_IsDefault(&isDefault), E_CTK_OBJECT_NOT_FOUND) << "a removed group is deleted";
    ComPtr<IEnumCtkSwitchboardLine> lines;
    EXPECT_EQ(a->EnumerateLines(lines.Put()), E_CTK_OBJECT_NOT_FOUND);

    // Position 1 is B by now, so the text "1" removes B and leaves C there. The name "B" was
    // refused earlier because a text is not looked up among the display names.
    EXPECT_EQ(groups_->Remove(Variant(Bstr(u"1"))), S_OK) << "a text is read as a position";
    EXPECT_EQ(StoredIds(), Ids({default_.Get(), c.Get()}));
    EXPECT_EQ(groups_->Remove(Variant(static_cast<Platform::IDispatch*>(c.Get()))), S_OK);
    EXPECT_EQ(StoredIds(), Ids({default_.Get()}));

    ComPtr<ICtkSwitchboardPickupGroup> item;
    // Only the default group is left, at 0, so position 1 equals Count and is out of range.
    EXPECT_EQ(groups_->get_Item(Variant(std::int32_t{1}), item.Put()), DISP_E_BADINDEX);
}

TEST_P(ToolkitPickupGroupsTest, EnumerationsAreSnapshotsInListOrder)
{
    ComPtr<ICtkSwitchboardPickupGroup> a = AddNew(u"A");
    ComPtr<IEnumCtkSwitchboardPickupGroup> fromList, fromFacade;
    ASSERT_EQ(groups_->EnumeratePickupGroups(fromList.Put()), S_OK);
    ASSERT_EQ(switchboard_->EnumeratePickupGroups(fromFacade.Put()), S_OK);
    // Added after both enumerations were taken. If either followed the live list, it would return
    // this group as a third element.
    AddNew(u"Later");
    for (IEnumCtkSwitchboardPickupGroup* walk : {fromList.Get(), fromFacade.Get()}) {
        ICtkSwitchboardPickupGroup* fetched[3] = {};
        Platform::ULONG n = 0;
        // Asks for three where the snapshot has two, so the call answers S_FALSE and reports 2.
        // That result is the partial fetch, not a failure.
        EXPECT_EQ(walk->Next(3, fetched, &n), S_FALSE);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(fetched[0], default_.Get());
        EXPECT_EQ(fetched[1], a.Get());
        // Next hands the caller a reference to each group it returns, and the plain array does not
        // release them. The slot left unfilled is still null from its initialization and is
        // skipped.
        for (ICtkSwitchboardPickupGroup* group : fetched)
            if (group) group->Release();
    }
}

// Steps on one set of lines: an internal line I and a proxy line P (both set up in the
// default group), an external line X and a virtual line V.
TEST_P(ToolkitPickupGroupsTest, LinesJoinMoveAndLeaveGroups)
{
    ComPtr<ICtkSwitchboardLines> lines;
    ASSERT_EQ(switchboard_->get_Lines(lines.Put()), S_OK);
    ComPtr<ICtkSwitchboardInternalLine> i;
    ASSERT_EQ(lines->CreateInternalLine(1, Bstr(u"L1"), Bstr(u"Line 1"), i.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_TRUE(Members(default_.Get()).empty()) << "internal lines only: the default group lists nothing";
    ComPtr<ICtkProxyStubLines> pair;
    ASSERT_EQ(lines->CreateProxyStubLines(pair.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardProxyLine> p;
    ASSERT_EQ(pair->get_ProxyLine(p.Put()), S_OK);
    ComPtr<ICtkSwitchboardExternalLine> x;
    ASSERT_EQ(lines->CreateExternalLine(2, Bstr(u"X1"), Bstr(u"Trunk 1"), x.Put()), S_OK) << ErrorDescription().Utf8();
    ComPtr<ICtkSwitchboardVirtualLine> v;
    ASSERT_EQ(lines->CreateNamedVirtualLine(Bstr(u"VL1"), Bstr(u"Virtual 1"), v.Put()), S_OK)
        << ErrorDescription().Utf8();

    const Bstr defaultId = Id(default_.Get());
    EXPECT_EQ(GroupOf(i.Get()), defaultId);
    EXPECT_EQ(GroupOf(p.Get()), defaultId);
    // Both lines name the default group, yet it lists only the proxy line. Members alone would
    // therefore miss the internal line.
    EXPECT_EQ(Members(default_.Get()), (std::vector<ICtkSwitchboardGenericLine*>{p.Get()}));

    ComPtr<ICtkSwitchboardPickupGroup> a = AddNew(u"A"), b = AddNew(u"B");
    // The rows build on each other and must stay in this order. Each gives the complete membership
    // of all three groups after its step, so a line left behind in its old group, or added in
    // spite of a refusal, is noticed.
    const struct {
        const char* what;
        ICtkSwitchboardPickupGroup* group;
        ICtkSwitchboardGenericLine* line;
        HRESULT expected;
        std::vector<ICtkSwitchboardGenericLine*> inDefault, inA, inB;
    } steps[] = {
        {"no line", a.Get(), nullptr, E_INVALIDARG, {p.Get()}, {}, {}},
        {"an external line", a.Get(), x.Get(), E_ACCESSDENIED, {p.Get()}, {}, {}},
        {"a virtual line", a.Get(), v.Get(), E_ACCESSDENIED, {p.Get()}, {}, {}},
        {"the internal line, never listed", a.Get(), i.Get(), S_OK, {p.Get()}, {}, {}},
        {"the proxy line into A", a.Get(), p.Get(), S_OK, {}, {p.Get()}, {}},
        {"the proxy line moves to B", b.Get(), p.Get(), S_OK, {}, {}, {p.Get()}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Nothing takes the proxy line out of a group by hand: adding it to A must remove it from
        // the default group, and adding it to B must remove it from A.
        EXPECT_EQ(step.group->AddLine(step.line), step.expected);
        EXPECT_EQ(Members(default_.Get()), step.inDefault);
        EXPECT_EQ(Members(a.Get()), step.inA);
        EXPECT_EQ(Members(b.Get()), step.inB);
    }
    EXPECT_EQ(GroupOf(x.Get(), S_FALSE), Bstr()) << "refused lines keep no group";
    EXPECT_EQ(GroupOf(v.Get(), S_FALSE), Bstr());
    // The internal line's move to A can be seen only from the line's side, since no group's
    // listing changed in that step.
    EXPECT_EQ(GroupOf(i.Get()), Id(a.Get()));

    // Removing a group leaves no line naming it: the proxy line is left without a group,
    // the internal line falls back to the default group.
    EXPECT_EQ(groups_->Remove(Variant(static_cast<Platform::IDispatch*>(b.Get()))), S_OK);
    // The proxy line was in B, the group just removed. It now answers S_FALSE and does not return
    // to the default group where it started.
    EXPECT_EQ(GroupOf(p.Get(), S_FALSE), Bstr());
    EXPECT_EQ(groups_->Remove(Variant(static_cast<Platform::IDispatch*>(a.Get()))), S_OK);
    EXPECT_EQ(GroupOf(i.Get()), defaultId);
    EXPECT_EQ(StoredIds(), Ids({default_.Get()}));
}

} // namespace
} // namespace KELvo::SettingsStore::Tests
