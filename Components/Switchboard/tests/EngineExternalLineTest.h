// External lines of a virtual PBX in a switchboard scenario: two virtual lines, "Attendant"
// (100) where incoming trunk calls go and "Caller" (200) that places calls to the trunk, a
// software provider of their own for the trunks (pools "Trunk" with channels 1 and 2,
// "Single" with channel 3, "Empty" with none, "Wide" with channels 28 to 31, and the media
// the trunk calls select), and external lines stored under "Trunks\Lines", loaded by the
// active object manager, attached and started as the engine does for its lines.
// RouteByPrefix stores a translator tree with the group "P:9" over a trunk and puts it
// behind the lines' translator.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineEvents.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Components/Switchboard/Engine/ExternalLine.h"
#include "Components/Switchboard/Engine/ThreadCount.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::ExternalTests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Testing::CServiceStandIn;

// Each entry reads pool name, resource kind and count. Channel numbers run on through all pools in
// the order listed: Trunk takes 1 and 2, Single 3, Empty none, the 24 media resources 4 to 27, and
// so Wide starts at 28. A new pool or a changed count before Wide shifts the numbers that tests
// expect.
inline constexpr const char16_t* kTrunkPools =
    u"Trunk=CallChannel:2;Single=CallChannel:1;Empty=CallChannel:0;"
    u"Players=StreamPlayer:8;Detectors=SignalDetector:8;Generators=SignalGenerator:8;Wide=CallChannel:4";

// What an external line is loaded with.
struct TrunkSettings {
    std::u16string name = u"Trunk";
    std::u16string pool = u"Trunk";
    // The same address that SetUp gives attendant_, so the two have to change together.
    std::u16string attendant = u"100";
    std::u16string prefix = u"9";
};

// A test starts from SetUp, which leaves the scenario loaded, both services subscribed and the
// trunks' provider ready. It then calls AddTrunk for each external line and, if calls are to be
// placed by prefix, RouteByPrefix with lines that AddTrunk returned. The helpers further down read
// back what the lines, services, provider and event log saw. Helpers with a return value report
// failures through EXPECT, since gtest's ASSERT macros only work in functions returning void; they
// then carry on or return an empty value.
class ExternalLineTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        // The sink goes in before the scenario is built and comes out after it is gone, so entries
        // written while it is set up or torn down are caught too.
        Platform::EventLog::AddSink(events_);
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        attendant_ = scenario_->AddLine(u"Attendant", u"100");
        caller_ = scenario_->AddLine(u"Caller", u"200");
        // The last point at which a fixture can add lines or objects that Load is to pick up; both
        // standard lines already exist here.
        BeforeLoad();
        scenario_->Load();
        attendantService_->Subscribe(attendant_.Get());
        callerService_->Subscribe(caller_.Get());
        attendantService_->Wait(2);
        callerService_->Wait(2);
        Platform::DWORD cookie = 0;
        // AddTrunk stores this class id with each line, and the manager creates the line from it,
        // so the class must be registered before the first AddTrunk. REGCLS_MULTIPLEUSE lets the
        // one registration serve every line of the test.
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CLSID_SwitchboardExternalLine,
                      Platform::MakeClassFactory(&CreateExternalLine, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        // Copied only after the assertion has passed, so a failed registration leaves 0 and
        // TearDown has nothing to revoke.
        classCookie_ = cookie;
        // Kept as the last step: a fatal assertion inside returns from LoadTrunkProvider only, and
        // anything placed after it here would still run, with the provider members possibly null.
        LoadTrunkProvider();
    }

    // gtest runs this even when SetUp ended early on a fatal assertion, so the steps have to cope
    // with members that were never filled.
    void TearDown() override
    {
        // The lines were attached to the scenario's PBX and started, so they are stopped while
        // that PBX still exists, well before scenario_ is reset.
        for (const auto& line : trunks_) line->Stop();
        trunks_.clear();
        attendantService_->Unsubscribe();
        callerService_->Unsubscribe();
        trunkControl_ = nullptr;
        trunkProvider_ = nullptr;
        attendant_ = nullptr;
        caller_ = nullptr;
        trunkFolder_ = nullptr;
        trunkLines_ = nullptr;
        trunkProviderValue_ = nullptr;
        scenario_.reset();
        if (classCookie_) Platform::CoRevokeClassObject(classCookie_);
        // The thread count source is set outside the fixture object, so one installed by a test
        // would otherwise carry over into the next.
        SetThreadCountSource(nullptr);
        Platform::EventLog::RemoveSink(events_);
        Testing::TempStateRootTest::TearDown();
    }

    // What a fixture adds to the scenario before it is loaded.
    virtual void BeforeLoad() {}

    // The trunks' provider, stored and loaded by the manager like the scenario's own.
    void LoadTrunkProvider()
    {
        IConfigConnection& connection = scenario_->Connection();
        ComPtr<IConfigObject> root;
        ASSERT_EQ(connection.get_RootObject(root.Put()), Platform::S_OK);
        trunkFolder_ = Create(root.Get(), u"Trunks", u"");
        trunkLines_ = Create(trunkFolder_.Get(), u"Lines", u"");
        ComPtr<IConfigObject> provider = Create(trunkFolder_.Get(), u"Provider", u"KELvo.Testing.SoftwareResourceProvider.1");
        Set(provider.Get(), u"Pools", Variant(Bstr(kTrunkPools)));
        // Lines do not refer to the provider directly but to this value object, whose Object
        // property points at it.
        trunkProviderValue_ = Create(trunkFolder_.Get(), u"ProviderValue",
                                     Platform::GuidToString16(Testing::CScenarioObjectValue::clsid));
        Set(trunkProviderValue_.Get(), u"Object", Ref(provider.Get()));
        // The folder, the provider and its value are committed together, before the manager is
        // asked for any of them by path.
        ASSERT_EQ(connection.CommitTransaction(), Platform::S_OK);
        ComPtr<Platform::IUnknown> proxy, object;
        ASSERT_EQ(scenario_->Manager().GetActiveObjectByPath(Bstr(u"Trunks\\Provider"), Platform::VARIANT_TRUE, proxy.Put()),
                  Platform::S_OK);
        // The manager hands out a proxy that is a working object pool; the provider itself comes
        // from the pool's Get. The control interface is queried on that object, not on the proxy.
        ComPtr<IWorkingObjectPool> pool;
        ASSERT_EQ(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), Platform::S_OK);
        ASSERT_EQ(pool->Get(object.Put()), Platform::S_OK);
        ASSERT_EQ(object->QueryInterface(IID_ISoftwareProviderControl, trunkControl_.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IUnknown> valueProxy;
        ASSERT_EQ(scenario_->Manager().GetActiveObjectByPath(Bstr(u"Trunks\\ProviderValue"), Platform::VARIANT_TRUE,
                                                             valueProxy.Put()),
                  Platform::S_OK);
        // Kept as the proxy, without a Get, because this is what Reader passes to a line as its
        // Provider.
        trunkProvider_ = valueProxy;
    }

    // Gives a line's settings from memory, for tests that load a line themselves without storing
    // it. The property names match those AddTrunk stores, so a new setting belongs in both; here
    // the translator and provider are live objects, where AddTrunk stores references. The id is
    // fixed, so two readers carry the same one.
    ComPtr<IConfigObjectReader> Reader(const TrunkSettings& s)
    {
        std::map<std::u16string, Variant> values;
        values[u"Name"] = Variant(Bstr(s.name));
        values[u"DialableAddress"] = Variant(Bstr(u"900"));
        // The cast by way of IValue settles which interface's IUnknown is passed.
        values[u"AddressTranslator"] =
            Variant(static_cast<Platform::IUnknown*>(static_cast<IValue*>(&scenario_->Translator())));
        values[u"Provider"] = Variant(trunkProvider_.Get());
        values[u"Disabled"] = Variant(false);
        values[u"AttendantAddress"] = Variant(Bstr(s.attendant));
        values[u"CallerIDPrefix"] = Variant(Bstr(s.prefix));
        values[u"Pool"] = Variant(Bstr(s.pool));
        values[u"AllocationOrder"] = Variant(std::int32_t{0});
        return ComPtr<IConfigObjectReader>(
            Testing::CScenarioReader::Make(u"{5CE7A210-0000-4000-8000-0000000E0001}", std::move(values)).Get());
    }

    // An external line stored and loaded by the manager, attached to the scenario's PBX and
    // started.
    ComPtr<CExternalLine> AddTrunk(const TrunkSettings& s = {})
    {
        // The key is the number of lines added so far: the first line is stored as Trunks\Lines\0,
        // the second as Trunks\Lines\1.
        const std::u16string key = Platform::Utf8ToUtf16(std::to_string(trunks_.size()));
        ComPtr<IConfigObject> object = Create(trunkLines_.Get(), key, Platform::GuidToString16(CLSID_SwitchboardExternalLine));
        Set(object.Get(), u"Name", Variant(Bstr(s.name)));
        Set(object.Get(), u"DialableAddress", Variant(Bstr(u"900")));
        Set(object.Get(), u"AddressTranslator", ScenarioTranslatorRef());
        Set(object.Get(), u"Provider", Ref(trunkProviderValue_.Get()));
        Set(object.Get(), u"Disabled", Variant(std::int32_t{0}));
        Set(object.Get(), u"AttendantAddress", Variant(Bstr(s.attendant)));
        Set(object.Get(), u"CallerIDPrefix", Variant(Bstr(s.prefix)));
        Set(object.Get(), u"Pool", Variant(Bstr(s.pool)));
        Set(object.Get(), u"AllocationOrder", Variant(std::int32_t{0}));
        EXPECT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        ComPtr<Platform::IUnknown> proxy, loaded;
        EXPECT_EQ(scenario_->Manager().GetActiveObjectByPath(Bstr(u"Trunks\\Lines\\" + key), Platform::VARIANT_TRUE,
                                                             proxy.Put()),
                  Platform::S_OK);
        ComPtr<IWorkingObjectPool> pool;
        // On failure nothing is added to trunks_ and the caller gets null, so a test should check
        // the result before using it.
        if (!proxy || Platform::FAILED(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid())) ||
            Platform::FAILED(pool->Get(loaded.Put())))
            return nullptr;
        ComPtr<IActiveObject> active;
        EXPECT_EQ(loaded->QueryInterface(IID_IActiveObject, active.PutVoid()), Platform::S_OK);
        if (!active) return nullptr;
        // The downcast holds only because the class id is served by CreateExternalLine in this
        // process, so the object behind the interface is a CExternalLine and not a proxy for one.
        ComPtr<CExternalLine> line(static_cast<CExternalLine*>(active.Get()));
        // Attaching comes first, so that the line has its PBX when it starts.
        EXPECT_EQ(line->AttachEngine(&scenario_->Pbx()), Platform::S_OK);
        EXPECT_EQ(line->Start(), Platform::S_OK);
        // Both vectors grow together, which lets RouteByPrefix find a line's stored object by the
        // line's index. A line whose Start failed is added too, and TearDown stops it.
        trunks_.push_back(line);
        trunkObjects_.push_back(object);
        return line;
    }

    // The lines' translator answers the scenario's lines by their addresses and hands every
    // other address to a stored translator tree whose one group "P:9" leads to the trunks.
    void RouteByPrefix(CExternalLine* trunk) { RouteByPrefix(std::vector<CExternalLine*>{trunk}); }
    // Takes all the trunks in one call, because the tree is stored under the fixed name Plan.
    // Their order in the vector becomes their order in the group.
    void RouteByPrefix(const std::vector<CExternalLine*>& trunks)
    {
        std::vector<ComPtr<IConfigObject>> trunkObjects;
        for (CExternalLine* trunk : trunks) {
            // The tree needs the stored object, not the running line, so each line is looked up by
            // identity. A line that did not come from AddTrunk fails the test here, before
            // anything is routed or stored.
            auto index = std::find_if(trunks_.begin(), trunks_.end(), [&](const auto& t) { return t.Get() == trunk; });
            ASSERT_NE(index, trunks_.end());
            trunkObjects.push_back(trunkObjects_[static_cast<std::size_t>(index - trunks_.begin())]);
        }
        scenario_->Translator().Route(u"100", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(attendant_.Get())));
        scenario_->Translator().Route(u"200", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(caller_.Get())));
        ComPtr<IConfigObject> plan = Create(trunkFolder_.Get(), u"Plan", u"KELvo.Switchboard.AddressTranslator.1");
        // The root has no lines of its own, only a map with one pair. With two trunks the stored
        // tree is Plan\Map\0 with key P:9, whose Value is a second translator with Lines\0 and
        // Lines\1, each referring to one trunk.
        ComPtr<IConfigObject> lines = Create(plan.Get(), u"Lines", u"KELvo.ORB.Value.Array.1");
        Set(lines.Get(), u"Count", Variant(std::int32_t{0}));
        ComPtr<IConfigObject> map = Create(plan.Get(), u"Map", u"KELvo.ORB.Value.Array.1");
        Set(map.Get(), u"Count", Variant(std::int32_t{1}));
        ComPtr<IConfigObject> pair = Create(map.Get(), u"0", u"KELvo.ORB.Value.KVPair.1");
        Set(pair.Get(), u"Key", Variant(Bstr(u"P:9")));
        ComPtr<IConfigObject> group = Create(pair.Get(), u"Value", u"KELvo.Switchboard.AddressTranslator.1");
        ComPtr<IConfigObject> groupLines = Create(group.Get(), u"Lines", u"KELvo.ORB.Value.Array.1");
        // Count has to agree with the items created below, which are named from 0 to Count - 1.
        Set(groupLines.Get(), u"Count", Variant(static_cast<std::int32_t>(trunkObjects.size())));
        for (std::size_t i = 0; i < trunkObjects.size(); ++i) {
            ComPtr<IConfigObject> item =
                Create(groupLines.Get(), Platform::Utf8ToUtf16(std::to_string(i)), u"KELvo.ORB.Value.KVPair.1");
            Set(item.Get(), u"Key", Variant(Bstr(u"")));
            Set(item.Get(), u"Value", Ref(trunkObjects[i].Get()));
        }
        ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        ComPtr<Platform::IUnknown> proxy, object;
        ASSERT_EQ(scenario_->Manager().GetActiveObjectByPath(Bstr(u"Trunks\\Plan"), Platform::VARIANT_TRUE, proxy.Put()),
                  Platform::S_OK);
        ComPtr<IWorkingObjectPool> pool;
        ASSERT_EQ(proxy->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid()), Platform::S_OK);
        ASSERT_EQ(pool->Get(object.Put()), Platform::S_OK);
        // One step more than for the provider: the object taken from the proxy is itself a pool,
        // and the translator interface is obtained from that second pool.
        ComPtr<IWorkingObjectPool> planPool;
        ASSERT_EQ(object->QueryInterface(IID_IWorkingObjectPool, planPool.PutVoid()), Platform::S_OK);
        ComPtr<ISwitchboardAddressTranslator2> tree;
        ASSERT_EQ(Orb::WorkingObjectPoolGet2(planPool.Get(), IID_ISwitchboardAddressTranslator2, tree.PutVoid()),
                  Platform::S_OK);
        // Done last, so a failed assertion above leaves the translator's forwarding as it was.
        scenario_->Translator().ForwardTo(tree);
    }

    // The stored reference to the lines' translator, as a scenario line holds it.
    Variant ScenarioTranslatorRef()
    {
        ComPtr<IConfigObject> readerObject, stored;
        Bstr id;
        Variant ref;
        // A line reader is used only to learn the id of a stored scenario line; the object is then
        // fetched by that id through the connection and its AddressTranslator property copied.
        // External lines thereby refer to the same translator as the scenario's lines. If a step
        // fails, the result is an empty Variant and the failed expectation shows in the test.
        EXPECT_EQ(scenario_->LineReader(u"Attendant", u"100", false)->get_ConfigObject(readerObject.Put()), Platform::S_OK);
        if (!readerObject) return ref;
        readerObject->get_ID(&id);
        EXPECT_EQ(scenario_->Connection().get_Object(id, stored.Put()), Platform::S_OK);
        if (stored) EXPECT_EQ(stored->get_Property(Bstr(u"AddressTranslator"), &ref), Platform::S_OK);
        return ref;
    }

    ComPtr<IConfigObject> Create(IConfigObject* parent, const std::u16string& name, const std::u16string& progId)
    {
        ComPtr<IConfigObject> made;
        EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        // An empty progId makes a plain folder, such as Trunks or its Lines. Otherwise the text
        // may be a ProgID or a class id in string form; both are stored in the same property.
        if (made && !progId.empty()) Set(made.Get(), u"__ProgID", Variant(Bstr(progId)));
        return made;
    }
    static void Set(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        // The property name is added to the message because every setting fails on this same line.
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK) << Bstr(name).Utf8();
    }
    static Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }

    void SetEngineSetting(const char* name, std::uint32_t value)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        // Create rather than open, so that the first setting a test writes does not depend on the
        // key being there.
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(kEngineSettingsKey), key),
                  Reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), Reg::ERROR_SUCCESS);
    }

    // The engine's event-log entries of the id, as their inserts joined by "|".
    std::vector<std::string> Written(std::uint32_t id)
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries()) {
            // The sink receives entries from other sources as well, and an id means something only
            // together with its source.
            if (e.source != kEngineEventSource || e.id != id) continue;
            std::string line;
            // Inserts "a" and "b" give "a|b"; an entry without inserts gives an empty string but
            // still counts as one entry.
            for (std::size_t i = 0; i < e.inserts.size(); ++i) line += (i ? "|" : "") + e.inserts[i];
            out.push_back(line);
        }
        return out;
    }

    // What the trunks' provider was asked, from the given position on.
    std::vector<std::string> TrunkRequests(std::size_t from = 0)
    {
        // Works on one copy of the list, so the size check and the iterators agree. With five
        // requests and from = 3 the result is the last two; a position at or past the end gives an
        // empty list. A test can note the size before an action and pass it here to see only what
        // followed.
        std::vector<std::string> all = trunkControl_->Requests();
        return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                                 : std::vector<std::string>{};
    }
    // Waits until the trunks' provider was asked the request.
    bool TrunkAsked(const std::string& request) { return trunkControl_->WaitForRequest(request, Testing::kPatience); }

    static bool IsBusy(ISwitchboardLine* line)
    {
        // The result code is not checked here or in the next three helpers: if the call fails
        // without writing a value, the initial one is returned, so a failed query reads as not
        // busy.
        Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
        line->get_IsBusy(&busy);
        return busy != Platform::VARIANT_FALSE;
    }
    static SwitchboardLineState State(ISwitchboardLine* line)
    {
        SwitchboardLineState state{};
        line->get_State(&state);
        return state;
    }
    static CCR_STATE CallState(ISwitchboardCall* call)
    {
        CCR_STATE state = CCR_STATE_UNKNOWN;
        call->get_State(&state);
        return state;
    }
    static Bstr Party(ISwitchboardCall* call, SwitchboardPartyType type, bool name = false)
    {
        Bstr value;
        if (name)
            call->get_PartyIDName(type, &value);
        else
            call->get_PartyID(type, &value);
        return value;
    }
    // The calls a line holds now.
    static std::vector<ComPtr<ISwitchboardCall>> Calls(ISwitchboardPrivateLine* line)
    {
        // An enumeration that fails gives the same empty list as a line without calls.
        std::vector<ComPtr<ISwitchboardCall>> calls;
        ComPtr<IEnumSwitchboardCall> e;
        if (Platform::FAILED(line->EnumerateCalls(e.Put()))) return calls;
        // Next returns each call with a reference the caller owns. Attach takes that reference
        // over; building the ComPtr the usual way would add another and leak the call.
        ISwitchboardCall* item = nullptr;
        std::uint32_t fetched = 0;
        while (e->Next(1, &item, &fetched) == Platform::S_OK && fetched == 1) calls.emplace_back(ComPtr<ISwitchboardCall>::Attach(item));
        return calls;
    }
    // Waits until the service was told an event that starts with the text; whether it was.
    static bool Told(CServiceStandIn& service, const std::string& prefix)
    {
        // rfind with position 0 can match only at the start of the event, so the text is not found
        // further inside it.
        auto has = [&](const std::vector<std::string>& events) {
            return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        };
        // WaitUntil returns the events whether or not the condition was met in time, so the same
        // test is applied again to tell a match from a timeout.
        return has(service.WaitUntil(has));
    }
    // Waits until the service was told of a new call and gives it.
    static ComPtr<ISwitchboardCall> NewCall(CServiceStandIn& service)
    {
        // The space after the name keeps a longer event name with the same beginning from
        // matching. Without such an event in time the result is null.
        return Told(service, "OnCallCreated ") ? service.LastCall() : nullptr;
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events_ = std::make_shared<Platform::EventLog::MemorySink>();
    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> attendant_, caller_;
    // Both services are made with the fixture object itself, so TearDown can unsubscribe them even
    // when SetUp stopped early.
    ComPtr<CServiceStandIn> attendantService_ = CServiceStandIn::Make();
    ComPtr<CServiceStandIn> callerService_ = CServiceStandIn::Make();
    ComPtr<ISoftwareProviderControl> trunkControl_;
    ComPtr<Platform::IUnknown> trunkProvider_; // the lines' provider value, as the manager hands it out
    std::vector<ComPtr<CExternalLine>> trunks_;
    // The stored object of trunks_[i] is at index i.
    std::vector<ComPtr<IConfigObject>> trunkObjects_;
    ComPtr<IConfigObject> trunkFolder_, trunkLines_, trunkProviderValue_;
    // 0 stands for no registration to revoke.
    Platform::DWORD classCookie_ = 0;
};

} // namespace KELvo::ExternalTests
