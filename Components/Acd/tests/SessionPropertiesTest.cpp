// IACDProperties over an owner that keeps a workstation record: the argument rules, names by
// kind, the own copy of each object, and ApplyChanges reaching the record, the row (on both
// backends) and the owner's subscribers.
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/SessionCreationParameters.h"
#include "Components/Acd/QueueEngine/SessionProperties.h"
#include "Components/Acd/QueueEngine/Workstation.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/Wait.h"

namespace KELvo::Acd::Tests {
namespace {

namespace Db = Platform::Db;
namespace P = Procedures;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// An owner as the live objects are: a record behind a lock, changes saved through the
// database's queue and told to its subscribers (here: kept in `told`).
class CTestOwner final : public Platform::ComObject<CTestOwner, Platform::IConnectionPointContainer>,
                         public CACDPropertyOwner {
public:
    // The connection point gets the owner's own lock, so subscribing and changing the record are
    // guarded by one mutex. That mutex is recursive, so a thread already inside it may enter
    // GetAll again.
    CTestOwner() : point(this, IID_IACDPropertiesNotification, NotifyPolicy(), &lock_)
    {
        // Runs when a subscriber is added and posts the full current picture to that one cookie
        // only. Subscribers already on the point are not sent the picture again.
        point.SetAdviseHook([this](Platform::DWORD cookie) { PostPropertiesChanged(point, cookie, AllPropertiesForSubscriber(*this)); });
    }
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT FindConnectionPoint(Platform::REFIID, Platform::IConnectionPoint**) override { return Platform::E_NOTIMPL; }

    void GetAll(PropertyMap& persistent, PropertyMap& runtime) override
    {
        // Both maps are filled under one lock, so a caller gets persistent and run-time values of
        // the same moment and not one map from before a change and the other from after it.
        std::lock_guard lock(lock_);
        record.GetAll(persistent, runtime);
    }
    std::int32_t AllowedTypes() override { return record.AllowedTypes(); }
    // Either map may be null when a change has no part of that kind. The lock is held over the
    // record's change, the entry in `told` and the notification, so all three happen in the same
    // order for every change.
    void SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown* owner) override
    {
        // NewProperties hands out this very IUnknown, and it has to come back unchanged with the
        // changes. A change passed in directly by a test must use the same pointer or this check
        // fails.
        EXPECT_EQ(owner, static_cast<Platform::IUnknown*>(this));
        std::lock_guard lock(lock_);
        KELvo::Acd::SetObjectProperties(record, *db, persistent, runtime, [&](const PropertyMap& m) {
            told.push_back(m);
            FirePropertiesChanged(point, m);
        });
    }
    std::recursive_mutex& PropertiesLock() override { return lock_; }

    // Each call makes a separate object set up with this owner twice over: as the interface it
    // reads from and applies to, and as the IUnknown it passes back with its changes. Init comes
    // before the object is handed out.
    ComPtr<IACDProperties> NewProperties()
    {
        auto p = CSessionProperties::Make();
        p->Init(this, static_cast<Platform::IUnknown*>(this));
        return ComPtr<IACDProperties>(p.Get());
    }

    CWorkstationRecord record;
    // Not owned. It has to be set before the first change, because SetObjectProperties
    // dereferences it without a check, and the database must outlive the owner's use of it.
    CACDDatabase* db = nullptr;
    // One map per applied change, whatever mix of kinds it held: a persistent and a run-time
    // property applied together make one entry with two names.
    std::vector<PropertyMap> told;

private:
    // Must stay declared ahead of `point`, which keeps its address: members are built in order of
    // declaration and destroyed in reverse, so the lock exists for the point's whole life.
    std::recursive_mutex lock_;

public:
    CDeliveryConnectionPoint point;
};

// A subscriber: every OnPropertiesChanged as a map.
class CPropertiesSink final : public Platform::ComObject<CPropertiesSink, IACDPropertiesNotification> {
public:
    // The map is built before the lock is taken, so only the push is guarded. Names and values are
    // copied because the arrays belong to the caller. If one call carried the same name twice, the
    // last value would stay.
    Platform::HRESULT OnPropertiesChanged(std::uint32_t count, const Bstr* names, const Variant* values) override
    {
        PropertyMap m;
        for (std::uint32_t i = 0; i < count; ++i) m[std::u16string(names[i].View())] = values[i];
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(m));
        return Platform::S_OK;
    }
    Platform::HRESULT OnDisplayNameChanged(const Bstr&) override { return Platform::S_OK; }
    // Waits for at least n calls and then returns a copy of all received so far, so an extra call
    // that has already arrived shows up in the size. After a timeout it still returns what there
    // is, which is why tests assert the size before they index.
    std::vector<PropertyMap> WaitForCalls(std::size_t n)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            std::lock_guard lock(lock_);
            return calls_.size() >= n;
        }));
        std::lock_guard lock(lock_);
        return calls_;
    }

private:
    std::mutex lock_;
    std::vector<PropertyMap> calls_;
};

// Unpacks the property names, which come as a SAFEARRAY of VARIANTs, each holding a string. The
// order is kept as delivered, so comparing the result with a vector checks the order too.
std::vector<std::u16string> Names(IACDProperties* p, ACDPropType type)
{
    Variant v;
    EXPECT_EQ(p->get_PropertyNames(type, &v), Platform::S_OK);
    EXPECT_EQ(v.Type(), Platform::VT_ARRAY | Platform::VT_VARIANT);
    std::vector<std::u16string> out;
    const Platform::SafeArray* a = v.Array();
    for (Platform::LONG i = 0; i < static_cast<Platform::LONG>(a->Count()); ++i) {
        Variant e;
        EXPECT_EQ(a->Get({i}, &e), Platform::S_OK);
        out.emplace_back(e.Str().View());
    }
    return out;
}

class SessionPropertiesTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(SessionPropertiesTest);

TEST_P(SessionPropertiesTest, ChangesCollectUntilApplyChangesAndReachTheRow)
{
    CACDDatabase db;
    // This has to run before the UPDATE below, which would change nothing without a ws1 row, and
    // the read of the first result row would then have nothing to index.
    db.Gated("ACD_GetWorkstation", [](Db::Connection& c) { P::RunAcdProcedure(c, [](Db::Connection& t) { return P::GetWorkstation(t, "ws1"); }); });
    Db::Connection look = Look();
    // Puts a persistent property into the row before the record is read. Floor = 2 must later be
    // in the record's names and must survive the saving of another property.
    look.Execute("UPDATE ACD_Workstation SET Properties = ? WHERE Name = 'ws1'",
                 {"<xml><DomFactory><Floor _i=\"2\"/></DomFactory></xml>"});
    auto owner = CTestOwner::Make();
    owner->db = &db;
    owner->record.Read(look.Query("SELECT Name, Address, DisplayName, Properties FROM ACD_Workstation")[0]);
    // Goes straight into the record, past SetObjectProperties, so it adds nothing to `told`. It
    // shows up below as a run-time name.
    owner->record.PutProperty(u"Line", Variant(Bstr(u"SIP/1")));

    ComPtr<IACDProperties> p = owner->NewProperties();
    const Variant five(std::int32_t{5});
    struct Case {
        const char* name;
        Bstr property;
        int type;
        const Variant* value;
    };
    // Each case breaks a single rule and is otherwise a valid call. Kind 4 is outside what the
    // owner's AllowedTypes reports.
    const Case refused[] = {
        {"null name", Bstr(), ACDPropType_Runtime, &five},
        {"blank name", Bstr(u" \t"), ACDPropType_Runtime, &five},
        {"null value", Bstr(u"Skill"), ACDPropType_Runtime, nullptr},
        {"a kind the owner does not keep", Bstr(u"Skill"), 4, &five},
    };
    // A refused call must also leave nothing behind: the ApplyChanges after the loop still finds
    // no change and returns S_FALSE.
    for (const Case& k : refused) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(p->SetProperty(k.property, static_cast<ACDPropType>(k.type), k.value), Platform::E_INVALIDARG);
    }
    Variant got;
    // An unknown name is an error here, while the workstation's own get_Property answers S_OK with
    // an empty value.
    EXPECT_EQ(p->GetProperty(Bstr(u"Missing"), &got), Platform::E_INVALIDARG);
    EXPECT_EQ(p->ApplyChanges(), Platform::S_FALSE) << "nothing changed yet";

    EXPECT_EQ(p->SetProperty(Bstr(u"Skill"), ACDPropType_Persistent, &five), Platform::S_OK);
    Variant mode(Bstr(u"night"));
    EXPECT_EQ(p->SetProperty(Bstr(u"Mode"), ACDPropType_Runtime, &mode), Platform::S_OK);
    // The names join the copy taken from the owner (Floor, Line) with the changes not yet applied
    // (Skill, Mode), in alphabetical order. Asking for any kind gives one merged list, not one
    // kind after the other.
    EXPECT_EQ(Names(p.Get(), ACDPropType_Persistent), (std::vector<std::u16string>{u"Floor", u"Skill"}));
    EXPECT_EQ(Names(p.Get(), ACDPropType_Runtime), (std::vector<std::u16string>{u"Line", u"Mode"}));
    EXPECT_EQ(Names(p.Get(), ACDPropType_Any), (std::vector<std::u16string>{u"Floor", u"Line", u"Mode", u"Skill"}));
    // Another object of the same owner does not see unapplied changes.
    ComPtr<IACDProperties> other = owner->NewProperties();
    EXPECT_EQ(other->GetProperty(Bstr(u"Skill"), &got), Platform::E_INVALIDARG);

    // Both kinds travel in one call to the owner, so `told` gets a single entry with two names.
    // Applying also empties the object's list of changes, and a second call has nothing to send.
    EXPECT_EQ(p->ApplyChanges(), Platform::S_OK);
    EXPECT_EQ(p->ApplyChanges(), Platform::S_FALSE) << "the changes went with the first apply";
    ASSERT_EQ(owner->told.size(), 1u);
    EXPECT_EQ(owner->told[0].size(), 2u);
    EXPECT_EQ(owner->record.GetProperty(u"Skill"), five);
    EXPECT_EQ(owner->record.GetProperty(u"Mode"), mode);
    Testing::Gate done;
    // The row is saved through the operation queue, so it may still be old when ApplyChanges
    // returns. The barrier is posted behind the save and opens the gate when its turn comes. The
    // wait also keeps `done` alive until the callback has used it.
    db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    ASSERT_TRUE(done.Wait());
    CWorkstationRecord saved;
    // Read from the row into a fresh record, so that nothing in the owner's memory can stand in
    // for a value that was not saved. Floor is still 2, so saving Skill kept the properties
    // already there.
    saved.Read(look.Query("SELECT Name, Address, DisplayName, Properties FROM ACD_Workstation")[0]);
    EXPECT_EQ(saved.GetProperty(u"Skill"), five);
    EXPECT_EQ(saved.GetProperty(u"Floor"), Variant(std::int32_t{2}));
    EXPECT_TRUE(saved.GetProperty(u"Mode").IsEmpty()) << "run-time properties stay in memory";
    // A new object starts from the applied state.
    ComPtr<IACDProperties> later = owner->NewProperties();
    EXPECT_EQ(later->GetProperty(Bstr(u"Mode"), &got), Platform::S_OK);
    EXPECT_EQ(got, mode);
}

TEST(OnePropertyChangeTest, NullValueBlankNameAndTheCopyThroughAReference)
{
    const Variant five(std::int32_t{5});
    // A missing value is E_POINTER here, whereas SetProperty answers E_INVALIDARG for the same
    // mistake. Callers see different codes depending on the path taken.
    EXPECT_EQ(Raised([&] { OnePropertyChange(Bstr(u"Skill"), nullptr); }).first, Platform::E_POINTER);
    // Null, empty and whitespace-only names all count as blank.
    for (const Bstr& blank : {Bstr(), Bstr(u""), Bstr(u"  \t")})
        EXPECT_EQ(Raised([&] { OnePropertyChange(blank, &five); }).first, Platform::E_INVALIDARG);
    std::int32_t held = 7;
    // The variant holds only the address of `held`. The resulting change must hold a plain 7,
    // because a change can be kept longer than the caller's variable lives.
    const Variant byRef = Variant::ByRef(Platform::VT_I4, &held);
    const PropertyMap change = OnePropertyChange(Bstr(u"Skill"), &byRef);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change.at(u"Skill"), Variant(std::int32_t{7}));
}

std::vector<std::string> NamesOf(IACDSessionCreationParameters* parameters, ACDPropType type)
{
    std::vector<std::string> result;
    for (const Bstr& name : CreationParameterNames(parameters, type)) result.push_back(name.Utf8());
    return result;
}

TEST(SessionCreationParametersTest, FieldsAsGivenTheAddressLimitOnlyOnPutAndNamesByKind)
{
    // 150 characters is over the limit of 100 that put_Address enforces. Create does not apply the
    // limit, so an address already longer than that can still be carried.
    const std::u16string longAddress(150, u'5');
    ComPtr<IACDSessionCreationParameters> p =
        CSessionCreationParameters::Create(Bstr(), Bstr(u"Chat"), Bstr(longAddress), Platform::VARIANT_TRUE);
    Bstr text;
    EXPECT_EQ(p->get_Address(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), longAddress) << "created with 150 characters, kept";
    EXPECT_EQ(p->get_Type(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "Chat");
    EXPECT_EQ(p->get_SessionID(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(p->get_IsRestorable(nullptr), Platform::E_INVALIDARG);

    const std::u16string hundred(100, u'7');
    EXPECT_EQ(p->put_Address(Bstr(hundred)), Platform::S_OK);
    // 101 characters, the shortest address to be refused. CheckComResult turns the failed result
    // into an exception, which lets Raised return the code and the error text together.
    const auto [tooLong, message] = Raised([&] { CheckComResult(p->put_Address(Bstr(hundred + u"7"))); });
    EXPECT_EQ(tooLong, static_cast<HRESULT>(ACD_E_FieldIsTooLong));
    // rfind with position 0 tests for a prefix, so whatever follows this sentence in the message
    // is not compared.
    EXPECT_EQ(message.rfind("Field 'Address' values is too long.", 0), 0u) << message;
    EXPECT_EQ(p->get_Address(&text), Platform::S_OK);
    EXPECT_EQ(text.View(), hundred) << "the refused address leaves the old one";

    const Variant a(Bstr(u"one")), b(std::int32_t{2});
    // The method chosen decides the kind: put_Property files A as run-time, SaveProperty files B
    // as persistent. The lists further down show this, and also that the refused calls added no
    // name and did not remove A.
    EXPECT_EQ(p->put_Property(Bstr(u"A"), &a), Platform::S_OK);
    EXPECT_EQ(p->SaveProperty(Bstr(u"B"), b), Platform::S_OK);
    EXPECT_EQ(p->put_Property(Bstr(u"A"), nullptr), Platform::E_INVALIDARG);
    for (const Bstr& blank : {Bstr(), Bstr(u" \t")}) {
        EXPECT_EQ(p->put_Property(blank, &a), Platform::E_INVALIDARG);
        EXPECT_EQ(p->SaveProperty(blank, a), Platform::E_INVALIDARG);
    }
    EXPECT_EQ(NamesOf(p.Get(), ACDPropType_Persistent), std::vector<std::string>{"B"});
    EXPECT_EQ(NamesOf(p.Get(), ACDPropType_Runtime), std::vector<std::string>{"A"});
    EXPECT_EQ(NamesOf(p.Get(), ACDPropType_Any), (std::vector<std::string>{"A", "B"}));
    Variant got;
    EXPECT_EQ(p->get_Property(Bstr(u"B"), &got), Platform::S_OK);
    EXPECT_EQ(got, b);
    EXPECT_EQ(p->get_Property(Bstr(u"C"), &got), Platform::E_INVALIDARG);

    EXPECT_EQ(CSessionCreationParameters::Make()->InterfaceSupportsErrorInfo(IID_IACDSessionCreationParameters),
              Platform::S_OK);
}

// A subscriber that joins after several changes gets one notification with every current
// value (a run-time value over a persistent one of the same name), then each change once.
TEST_P(SessionPropertiesTest, ANewSubscriberGetsEverythingOnceThenEachChange)
{
    CACDDatabase db;
    auto owner = CTestOwner::Make();
    owner->db = &db;
    // A row made by hand with the column names of the usual query, so the record can be read
    // without going to the database. Address and DisplayName are null.
    owner->record.Read(Platform::Db::Row(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Name", "Address", "DisplayName", "Properties"}),
                                         {Db::Value("ws1"), Db::Value(), Db::Value(), Db::Value("<xml><DomFactory><Floor _i=\"2\"/></DomFactory></xml>")}));
    // Sends one run-time value the way a live change arrives. The persistent map is null, and the
    // owner pointer must be the owner's own IUnknown because SetObjectProperties compares it.
    auto runtimeChange = [&](const char16_t* name, Variant value) {
        const PropertyMap change{{name, std::move(value)}};
        owner->SetObjectProperties(nullptr, &change, static_cast<Platform::IUnknown*>(owner.Get()));
    };
    // Floor now exists in both kinds, 2 persistent and 7 run-time. Reading the record gives 2, but
    // the picture sent to a new subscriber gives 7, so the two merge in opposite order.
    runtimeChange(u"Floor", Variant(std::int32_t{7}));
    runtimeChange(u"Line", Variant(Bstr(u"SIP/1")));
    EXPECT_EQ(owner->record.GetProperty(u"Floor"), Variant(std::int32_t{2})) << "a read finds the persistent value";

    auto sink = CPropertiesSink::Make();
    Platform::DWORD cookie = 0;
    ASSERT_EQ(owner->point.Advise(static_cast<IACDPropertiesNotification*>(sink.Get()), &cookie), Platform::S_OK);
    // Made right after Advise, perhaps before the picture is delivered. The first call must still
    // say SIP/1, so the picture is taken when the subscriber joins and not when it is delivered.
    runtimeChange(u"Line", Variant(Bstr(u"SIP/2")));
    const std::vector<PropertyMap> calls = sink->WaitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (PropertyMap{{u"Floor", Variant(std::int32_t{7})}, {u"Line", Variant(Bstr(u"SIP/1"))}}));
    EXPECT_EQ(calls[1], (PropertyMap{{u"Line", Variant(Bstr(u"SIP/2"))}}));
    EXPECT_EQ(owner->point.Unadvise(cookie), Platform::S_OK);
}

// The workstation object: error info for its interface, one object per name whatever the
// case, run-time properties gone with the object and persistent ones kept in the row.
TEST_P(SessionPropertiesTest, AWorkstationKeepsPersistentPropertiesOnlyAndIsOnePerName)
{
    SharedInstanceUse<CACDDatabase> db;
    auto sink = CPropertiesSink::Make();
    {
        // The inner scope ends every reference to the workstation and then the registry, so
        // nothing in memory can supply the values checked after the restart.
        CWorkstationRegistry registry;
        int created = 0;
        // The registry calls this only when it has no object for the name. The counter shows that
        // the second lookup did not load the workstation again.
        auto create = [&] {
            ++created;
            return CACDWorkstation::Create(db->GetWorkstation("ws1"));
        };
        ComPtr<CACDWorkstation> ws, again;
        // The result tells whether the object was already there: false for WS1, which is created,
        // and true for ws1, which finds the same object.
        EXPECT_FALSE(registry.FindOrCreate(u"WS1", create, &ws));
        EXPECT_TRUE(registry.FindOrCreate(u"ws1", create, &again));
        EXPECT_EQ(ws.Get(), again.Get());
        EXPECT_EQ(created, 1);
        EXPECT_EQ(ws->InterfaceSupportsErrorInfo(IID_IACDWorkstation), Platform::S_OK);
        EXPECT_EQ(ws->InterfaceSupportsErrorInfo(Platform::IID_IDispatch), Platform::S_OK);
        EXPECT_EQ(ws->InterfaceSupportsErrorInfo(Platform::IID_IUnknown), Platform::S_FALSE);

        IACDWorkstation* w = ws.Get();
        ComPtr<Platform::IConnectionPoint> point;
        ASSERT_EQ(ws->FindConnectionPoint(IID_IACDPropertiesNotification, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        ASSERT_EQ(point->Advise(static_cast<IACDPropertiesNotification*>(sink.Get()), &cookie), Platform::S_OK);
        const Variant line(Bstr(u"SIP/1"));
        // Both refused calls change nothing and notify nobody, since exactly three calls are
        // expected at the end. The codes are those of OnePropertyChange: blank name E_INVALIDARG,
        // null value E_POINTER.
        EXPECT_EQ(w->put_Property(Bstr(u" "), &line), Platform::E_INVALIDARG);
        EXPECT_EQ(w->put_Property(Bstr(u"Line"), nullptr), Platform::E_POINTER);
        EXPECT_EQ(w->put_Property(Bstr(u"Line"), &line), Platform::S_OK);
        ComPtr<IACDProperties> p;
        // Taken after Line was put, so this object's copy already contains it. Applying sends only
        // what was set on the object, which is why the last notification carries Floor without
        // Line.
        ASSERT_EQ(w->get_Properties(p.Put()), Platform::S_OK);
        const Variant floor(std::int32_t{3});
        EXPECT_EQ(p->SetProperty(Bstr(u"Floor"), ACDPropType_Persistent, &floor), Platform::S_OK);
        EXPECT_EQ(p->ApplyChanges(), Platform::S_OK);
        Variant got;
        EXPECT_EQ(w->get_Property(Bstr(u"Line"), &got), Platform::S_OK);
        EXPECT_EQ(got, line);
        const std::vector<PropertyMap> calls = sink->WaitForCalls(3);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_TRUE(calls[0].empty()) << "the new subscriber's picture: nothing yet";
        EXPECT_EQ(calls[1], (PropertyMap{{u"Line", line}}));
        EXPECT_EQ(calls[2], (PropertyMap{{u"Floor", floor}}));
        EXPECT_EQ(point->Unadvise(cookie), Platform::S_OK);
    }
    // After a restart (a new object from the row): the persistent one only.
    Testing::Gate done;
    // Waits for the queued save of Floor. Without the barrier, the row could be read back before
    // the value is in it.
    db->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
    ASSERT_TRUE(done.Wait());
    ComPtr<CACDWorkstation> restarted = CACDWorkstation::Create(db->GetWorkstation("ws1"));
    Variant got;
    EXPECT_EQ(restarted->get_Property(Bstr(u"Floor"), &got), Platform::S_OK);
    EXPECT_EQ(got, Variant(std::int32_t{3}));
    // Line was a run-time property, so it is gone. A name without a value is no error here: the
    // call succeeds and leaves the variant empty.
    EXPECT_EQ(restarted->get_Property(Bstr(u"Line"), &got), Platform::S_OK);
    EXPECT_TRUE(got.IsEmpty());
}

} // namespace
} // namespace KELvo::Acd::Tests
