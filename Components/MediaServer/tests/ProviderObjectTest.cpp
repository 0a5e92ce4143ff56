// The media-server provider object: Load and its unwinding, Unload, the pool list (configured
// pools, then the built-in ones), the provider's fixed answers and its connection point, and
// the built-in pools.
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Components/MediaServer/Provider/MediaServerProvider.h"
#include "Components/MediaServer/tests/ProviderFakeConfig.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/MediaFilter.h"
#include "Platform/Registry/Key.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::Variant;
using VoxcoreBridge::MediaServerProvider;

using ProviderTesting::FakeCollection;
using ProviderTesting::FakePool;
using ProviderTesting::FakeReader;
using ProviderTesting::kReaderFailure;
// These are the standard COM results CONNECT_E_NOCONNECTION and CONNECT_E_CANNOTCONNECT. The
// literals have their top bit set, the mark of a failure, hence the casts to HRESULT.
constexpr HRESULT kNoConnection = static_cast<HRESULT>(0x80040200);
constexpr HRESULT kCannotConnect = static_cast<HRESULT>(0x80040202);

// The runtime is stopped when a Start on another clock is accepted.
bool RuntimeStopped()
{
    // A clock made here cannot be the one a running runtime uses, so its Start is accepted only
    // when no earlier start is outstanding.
    Testing::VirtualClock other;
    if (Platform::Fiber::Start(other) != Platform::S_OK) return false;
    // Takes back the probe's own start, so the check leaves the runtime stopped and nothing keeps
    // the local clock after the return.
    Platform::Fiber::Stop();
    return true;
}

class ProviderObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's own start, balanced by the Stop in TearDown. Load makes another one for
        // the provider, which its Unload takes back.
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        service.emplace();
        ASSERT_TRUE(service->Ready());
        provider = MediaServerProvider::Make();
        std::int32_t flags = 0;
        ASSERT_EQ(provider->Load(nullptr, &flags), Platform::S_OK);
        // The flags come back through Load's second argument. It is optional: other tests pass
        // null there and Load still succeeds.
        EXPECT_EQ(flags, 0x111);
    }
    // Undoes SetUp in reverse order. It also runs when an assertion in SetUp failed, so the
    // provider may still be null here.
    void TearDown() override
    {
        // Works for tests that unloaded the provider themselves as well, because an Unload of a
        // provider that is not loaded also returns S_OK.
        if (provider) EXPECT_EQ(provider->Unload(), Platform::S_OK);
        provider = nullptr;
        service.reset();
        Platform::Fiber::Stop();
    }

    // Looks a pool up by name and class, with the call's result left in hr. A null name becomes a
    // null Bstr, which matches a pool of any name; u"" becomes an empty string, which matches only
    // pools without a name. So with Alpha listed first, null finds Alpha for the player class,
    // while u"" would pass it over.
    ComPtr<IResourcePool> Find(const char16_t* name, const GUID& resourceClass, HRESULT* hr)
    {
        ComPtr<IResourcePool> pool;
        *hr = provider->FindResourcePool(name ? Bstr(name) : Bstr(), &resourceClass, pool.Put());
        return pool;
    }

    Testing::TempStateRoot root;
    std::optional<Testing::MediaServiceStandIn> service;
    ComPtr<MediaServerProvider> provider;
};

TEST_F(ProviderObjectTest, LoadConnectsBothPipesAndUnloadLetsGo)
{
    EXPECT_TRUE(service->WaitClient());
    EXPECT_TRUE(service->WaitMediaClient());
    // The command pipe client is one instance for the whole process, so a connection left open by
    // one test would be seen by the next.
    EXPECT_TRUE(VoxcoreBridge::CommandPipeClient::Instance().Connected());
    EXPECT_TRUE(provider->GetClauseQueue());
    // The refused Load leaves nothing to balance: the single Unload below still closes the pipe
    // and drops the clause queue.
    EXPECT_EQ(provider->Load(nullptr, nullptr), Platform::E_UNEXPECTED); // running already

    EXPECT_EQ(provider->Unload(), Platform::S_OK);
    EXPECT_FALSE(VoxcoreBridge::CommandPipeClient::Instance().Connected());
    EXPECT_FALSE(provider->GetClauseQueue());
    EXPECT_EQ(provider->Unload(), Platform::S_OK); // a second Unload does nothing

    // Loaded again, it connects again.
    ASSERT_EQ(provider->Load(nullptr, nullptr), Platform::S_OK);
    // This second Load is undone by TearDown, which calls Unload again.
    EXPECT_TRUE(VoxcoreBridge::CommandPipeClient::Instance().Connected());
}

TEST(ProviderLoadTest, FailedLoadsUndoEverything)
{
    Testing::TempStateRoot root;
    {
        // No media service: the command pipe cannot be opened.
        ComPtr<MediaServerProvider> provider = MediaServerProvider::Make();
        const HRESULT hr = provider->Load(nullptr, nullptr);
        // Just the fact of failure is checked, not the code; the code is printed in hex if the
        // Load succeeds unexpectedly.
        EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
        EXPECT_FALSE(provider->GetClauseQueue());
        EXPECT_FALSE(VoxcoreBridge::CommandPipeClient::Instance().Connected());
        // Nothing in this block started the runtime, so a start still outstanding here could come
        // only from the failed Load.
        EXPECT_TRUE(RuntimeStopped());
    }
    {
        // A service without its media pipe: the command pipe is closed again.
        ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
        {
            Testing::MediaServiceStandIn service(false);
            ASSERT_TRUE(service.Ready());
            ComPtr<MediaServerProvider> provider = MediaServerProvider::Make();
            const HRESULT hr = provider->Load(nullptr, nullptr);
            EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
            EXPECT_FALSE(provider->GetClauseQueue());
            EXPECT_FALSE(VoxcoreBridge::CommandPipeClient::Instance().Connected());
            // Unload after a failed Load is harmless: it answers S_OK, as it does for a provider
            // already unloaded.
            EXPECT_EQ(provider->Unload(), Platform::S_OK);
        }
        // Balances the test's own start. Had the failed Load kept one, the runtime would still be
        // running after this Stop and the probe on the next line would be refused.
        Platform::Fiber::Stop();
        EXPECT_TRUE(RuntimeStopped()); // the provider's own start was undone too
    }
}

// Checks the search order by giving pools that compete: two of the same class under different
// names, and one that has both the class and the empty name of a built-in pool.
TEST_F(ProviderObjectTest, ConfiguredPoolsComeFirstInTheirOrderThenTheBuiltInOnes)
{
    ComPtr<FakePool> alpha = FakePool::Make(u"Alpha", CLSID_StreamPlayer);
    ComPtr<FakePool> beta = FakePool::Make(u"Beta", CLSID_StreamPlayer);
    ComPtr<FakePool> unnamed = FakePool::Make(u"", CLSID_SignalDetector);
    std::vector<Variant> items;
    items.emplace_back(static_cast<IResourcePool*>(alpha.Get()));
    items.emplace_back(Variant(std::int32_t{7})); // no pool: passed over
    items.emplace_back(static_cast<IResourcePool*>(beta.Get()));
    items.emplace_back(static_cast<IResourcePool*>(unnamed.Get()));
    ComPtr<FakeCollection> pools = FakeCollection::Make(std::move(items));
    // The collection travels as an object value inside a Variant, which is what the reader hands
    // out for the pool property. Reload replaces the list the finds below search.
    ASSERT_EQ(provider->Reload(FakeReader::Make(Variant(static_cast<IValue*>(pools.Get()))).Get()), Platform::S_OK);

    struct Case {
        const char16_t* name;
        GUID resourceClass;
        HRESULT result;
        // Also serves as the trace text of a failing case. An empty string means that no pool may
        // come back.
        const char* expected; // "alpha", "beta", "unnamed", "builtin"
    };
    const Case cases[] = {
        {nullptr, CLSID_StreamPlayer, Platform::S_OK, "alpha"},      // the first listed wins
        {u"Beta", CLSID_StreamPlayer, Platform::S_OK, "beta"},       // by its exact name
        {u"beta", CLSID_StreamPlayer, Platform::E_FAIL, ""},         // letter case counts
        {u"Alpha", CLSID_StreamRecorder, Platform::E_FAIL, ""},      // the class must match too
        {nullptr, CLSID_StreamRecorder, Platform::S_OK, "builtin"},  // a built-in pool by class
        {u"", CLSID_SignalGenerator, Platform::S_OK, "builtin"},     // the built-ins have the empty name
        {u"", CLSID_SignalDetector, Platform::S_OK, "unnamed"},      // a configured one comes first
        {nullptr, CLSID_CallChannel, Platform::E_FAIL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        HRESULT hr = Platform::E_UNEXPECTED;
        ComPtr<IResourcePool> found = Find(c.name, c.resourceClass, &hr);
        EXPECT_EQ(hr, c.result);
        // Made a std::string so that the comparisons below compare the text and not the addresses
        // of two literals.
        const std::string expected = c.expected;
        if (expected == "alpha") EXPECT_EQ(found.Get(), static_cast<IResourcePool*>(alpha.Get()));
        if (expected == "beta") EXPECT_EQ(found.Get(), static_cast<IResourcePool*>(beta.Get()));
        if (expected == "unnamed") EXPECT_EQ(found.Get(), static_cast<IResourcePool*>(unnamed.Get()));
        // The test has no pointer to a built-in pool to compare with, so it recognises one by its
        // owner: the pool must name this very provider.
        if (expected == "builtin") {
            ASSERT_TRUE(found);
            ComPtr<IResourceProvider> owner;
            EXPECT_EQ(found->get_Provider(owner.Put()), Platform::S_OK);
            EXPECT_EQ(owner.Get(), static_cast<IResourceProvider*>(provider.Get()));
        }
        if (expected.empty()) EXPECT_FALSE(found);
    }
    HRESULT hr;
    // Both pointers are required, and each is tested with the other one valid. In the second call
    // the nested Find merely supplies a temporary to write to; its pool plays no part in the
    // check.
    EXPECT_EQ(provider->FindResourcePool(Bstr(), &CLSID_StreamPlayer, nullptr), Platform::E_POINTER);
    EXPECT_EQ(provider->FindResourcePool(Bstr(), nullptr, Find(nullptr, CLSID_StreamPlayer, &hr).Put()),
              Platform::E_POINTER);
}

// A reload that fails must not leave the old pools in place. The test first proves that the list
// held Alpha, then makes it fail in three ways and searches again.
TEST_F(ProviderObjectTest, AFailedReloadEmptiesTheListAndTheNextFindRefillsIt)
{
    ComPtr<FakePool> alpha = FakePool::Make(u"Alpha", CLSID_StreamPlayer);
    std::vector<Variant> items;
    items.emplace_back(static_cast<IResourcePool*>(alpha.Get()));
    ComPtr<FakeCollection> pools = FakeCollection::Make(std::move(items));
    ASSERT_EQ(provider->Reload(FakeReader::Make(Variant(static_cast<IValue*>(pools.Get()))).Get()), Platform::S_OK);
    HRESULT hr;
    // Without this the missing pool at the end would prove nothing, as it might never have been
    // listed.
    EXPECT_EQ(Find(nullptr, CLSID_StreamPlayer, &hr).Get(), static_cast<IResourcePool*>(alpha.Get()));

    // The reads that fail: the property itself, a value that is no object.
    EXPECT_EQ(provider->Reload(FakeReader::Make(std::nullopt).Get()), kReaderFailure);
    EXPECT_EQ(provider->Reload(FakeReader::Make(Variant(std::int32_t{3})).Get()), Platform::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(provider->Reload(nullptr), Platform::E_POINTER);

    // The list is empty: the next find reads the fixed path, which no manager serves in this
    // process, and fails with that error rather than finding the pool read before.
    ComPtr<IResourcePool> found = Find(nullptr, CLSID_StreamPlayer, &hr);
    EXPECT_TRUE(Platform::FAILED(hr)) << std::hex << hr;
    // E_FAIL is the answer of a search that went through a filled list without a match. Any other
    // failure shows that the refill itself failed and that its error was passed on.
    EXPECT_NE(hr, Platform::E_FAIL);
    EXPECT_FALSE(found);
}

// These answers depend on no pool list, so no Reload is needed. Each getter that fills an output
// is also tried with null where it must refuse it.
TEST_F(ProviderObjectTest, FixedAnswersAndTheConnectionPoint)
{
    Bstr name;
    EXPECT_EQ(provider->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "MediaServerProvider");
    EXPECT_EQ(provider->get_Name(nullptr), Platform::E_POINTER);
    Platform::ULONG parties = 0;
    EXPECT_EQ(provider->get_MaxPartiesInSwitchHub(&parties), Platform::S_OK);
    EXPECT_EQ(parties, 32u);
    EXPECT_EQ(provider->get_MaxPartiesInSwitchHub(nullptr), Platform::E_POINTER);
    // A deliberately bogus, non-null pointer that is never followed. It shows that
    // EnumerateSwitchHubs clears its output even though it is not implemented.
    IEnumSwitchHub* hubs = reinterpret_cast<IEnumSwitchHub*>(&parties);
    EXPECT_EQ(provider->EnumerateSwitchHubs(&hubs), Platform::E_NOTIMPL);
    EXPECT_EQ(hubs, nullptr);
    // The output pointer is null here and the answer is still E_NOTIMPL, not E_POINTER, so the
    // argument is not checked first.
    EXPECT_EQ(provider->EnumerateResourcePools(&CLSID_StreamPlayer, nullptr), Platform::E_NOTIMPL);
    EXPECT_EQ(provider->Ping(), Platform::S_OK);

    ComPtr<Platform::IUnknown> self;
    EXPECT_EQ(provider->Get(self.Put()), Platform::S_OK);
    ComPtr<IResourceProvider> asProvider;
    EXPECT_EQ(provider->Get2(IID_IResourceProvider, asProvider.PutVoid()), Platform::S_OK);
    // Both sides are converted to the same interface before comparing, because one object can have
    // a different address for each interface it implements.
    EXPECT_EQ(asProvider.Get(), static_cast<IResourceProvider*>(provider.Get()));

    ComPtr<Platform::IConnectionPointContainer> container;
    ASSERT_EQ(provider->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> point;
    // The provider sends pool events and not resource events, so the container has a connection
    // point for the first interface and refuses the second.
    EXPECT_EQ(container->FindConnectionPoint(IID_IResourceEventNotification, point.Put()), kNoConnection);
    ASSERT_EQ(container->FindConnectionPoint(IID_IResourcePoolEventNotification, point.Put()), Platform::S_OK);
    // A sink without the interface is refused; a cookie naming no sink too.
    Platform::DWORD cookie = 0;
    ComPtr<FakePool> noSink = FakePool::Make(u"x", CLSID_StreamPlayer);
    // The fake pool is a valid COM object but does not implement the event interface, so Advise
    // must refuse it instead of keeping a sink it cannot call.
    EXPECT_EQ(point->Advise(static_cast<IResourcePool*>(noSink.Get()), &cookie), kCannotConnect);
    EXPECT_EQ(point->Unadvise(12345), kNoConnection);
}

// Runs the same checks over the four built-in pools. They differ in their class, in the interfaces
// they claim for their resources, and in whether they describe capabilities.
TEST_F(ProviderObjectTest, BuiltInPools)
{
    // The list is filled by a Reload (or the refill); the built-in pools come after the
    // configured ones, of which there are none here.
    ComPtr<FakeCollection> none = FakeCollection::Make(std::vector<Variant>());
    ASSERT_EQ(provider->Reload(FakeReader::Make(Variant(static_cast<IValue*>(none.Get()))).Get()), Platform::S_OK);
    struct Case {
        GUID resourceClass;
        std::vector<GUID> has;
        // Includes IUnknown for players and recorders, though every COM object has it. The answer
        // therefore follows the pool's own list and is no substitute for QueryInterface on a
        // resource.
        std::vector<GUID> hasNot;
    };
    const Case cases[] = {
        {CLSID_StreamPlayer,
         {IID_IResourceInfo, IID_IStreamPlayer, Platform::IID_IStreamFilterInfo},
         {IID_IStreamRecorder, Platform::IID_IUnknown}},
        {CLSID_StreamRecorder,
         {IID_IStreamRecorder, IID_IResourceInfo, Platform::IID_IStreamFilterInfo},
         {IID_IStreamPlayer, Platform::IID_IUnknown}},
        {CLSID_SignalDetector, {IID_ISignalDetector, IID_IResourceInfo}, {IID_ISignalGenerator, IID_IStreamPlayer}},
        {CLSID_SignalGenerator, {IID_ISignalGenerator, IID_IResourceInfo}, {IID_ISignalDetector, Platform::IID_IStreamFilterInfo}},
    };
    for (const Case& c : cases) {
        HRESULT hr;
        // The search text is an empty string, yet the pool found reports a null name below, so the
        // search must treat a null name and an empty one as equal.
        ComPtr<IResourcePool> pool = Find(u"", c.resourceClass, &hr);
        ASSERT_EQ(hr, Platform::S_OK);
        GUID resourceClass{};
        EXPECT_EQ(pool->get_ResourceClass(&resourceClass), Platform::S_OK);
        EXPECT_EQ(resourceClass, c.resourceClass);
        // Starts with text so that the null result can come only from the call. The flag, the
        // capacity and the capability structures below are likewise preset to values the checks
        // would reject.
        Bstr name(u"x");
        EXPECT_EQ(pool->get_Name(&name), Platform::S_OK);
        EXPECT_TRUE(name.IsNull());
        Platform::VARIANT_BOOL flag = Platform::VARIANT_TRUE;
        EXPECT_EQ(pool->ResourcesAreStatic(&flag), Platform::S_OK);
        EXPECT_EQ(flag, Platform::VARIANT_FALSE);
        Platform::ULONG capacity = 0;
        EXPECT_EQ(pool->get_Capacity(&capacity), Platform::S_OK);
        // The largest value a 32-bit ULONG can hold, not a count of resources made in advance: the
        // pool has just said that its resources are not static.
        EXPECT_EQ(capacity, 0xFFFFFFFFu);
        ComPtr<IResourceInfo> resource;
        // The pool cannot be asked for a resource directly; the call answers E_NOTIMPL for all
        // four classes.
        EXPECT_EQ(pool->AllocateSResource(nullptr, 0, resource.Put()), Platform::E_NOTIMPL);
        for (const GUID& iid : c.has) {
            EXPECT_EQ(pool->ResourcesHaveInterface(&iid, &flag), Platform::S_OK);
            EXPECT_EQ(flag, Platform::VARIANT_TRUE);
        }
        for (const GUID& iid : c.hasNot) {
            EXPECT_EQ(pool->ResourcesHaveInterface(&iid, &flag), Platform::S_OK);
            EXPECT_EQ(flag, Platform::VARIANT_FALSE);
        }
        EXPECT_EQ(pool->get_Capacity(nullptr), Platform::E_POINTER);
        EXPECT_EQ(pool->ResourcesAreStatic(nullptr), Platform::E_POINTER);
        EXPECT_EQ(pool->get_Name(nullptr), Platform::E_POINTER);

        // Only the detector and generator pools tell their capabilities.
        ComPtr<ISignalDetectorPoolCapabilities> detector;
        ComPtr<ISignalGeneratorPoolCapabilities> generator;
        // The results are ignored on purpose. A refused interface leaves its pointer empty, and
        // the two checks below test exactly that, so player and recorder pools must leave both
        // empty.
        pool->QueryInterface(IID_ISignalDetectorPoolCapabilities, detector.PutVoid());
        pool->QueryInterface(IID_ISignalGeneratorPoolCapabilities, generator.PutVoid());
        EXPECT_EQ(bool(detector), c.resourceClass == CLSID_SignalDetector);
        EXPECT_EQ(bool(generator), c.resourceClass == CLSID_SignalGenerator);
        if (detector) {
            // With -1 in every field, the zeros expected below prove that the pool wrote those
            // fields and did not just leave them alone.
            SDT_CAPABILITIES caps{-1, -1, -1};
            EXPECT_EQ(detector->get_Capabilities(&caps), Platform::S_OK);
            EXPECT_EQ(caps.lDigitModes, 6);
            EXPECT_EQ(caps.lMaxNumTones, 0);
            EXPECT_EQ(caps.lMaxNumFrequencies, 0);
        }
        if (generator) {
            SGN_CAPABILITIES caps{-1, -1, -1, -1, -1, -1, -1};
            EXPECT_EQ(generator->get_Capabilities(&caps), Platform::S_OK);
            EXPECT_EQ(caps.lDigitModes, 2);
            EXPECT_EQ(caps.lMinDigitDuration, 0);
            EXPECT_EQ(caps.lMaxDigitDuration, 0);
            EXPECT_EQ(caps.lMinInterDigitPeriod, 0);
            EXPECT_EQ(caps.lMaxInterDigitPeriod, 0);
            EXPECT_EQ(caps.lStandardTones, 95); // every standard tone but the refused billing tone
            EXPECT_EQ(caps.lMaxNumOfCustomTones, 0);
        }
    }
}

namespace Reg = Platform::Registry;

// Reads a string under the classes root; an empty name reads the key's default value. A missing
// key and a missing value both give nullopt, which equals no string, so a comparison with expected
// text fails instead of passing on an empty result.
std::optional<std::string> RegistryValue(const std::string& path, const std::string& name = "")
{
    Reg::Key key;
    // Registry calls return 0 for success, as in Win32, so any other number counts as missing
    // here.
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

class ProviderModuleTest : public Testing::TempStateRootTest {};

// The module registers the provider class with its application, no category, and the class
// is made by its ProgID, alone or inside an aggregate.
TEST_F(ProviderModuleTest, TheModuleRegistersTheProviderWithItsApplication)
{
    // Must come first: the registry checks read what it writes, and creating an object by its
    // ProgID finds the class through those entries.
    ASSERT_EQ(Platform::RegisterModule(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
    const std::string clsid = "{6F416C7F-F54C-410E-B59E-36DE903F919B}";
    const std::string appId = "{6B04768D-9D0A-4138-9953-B0C131AE8157}";
    const std::string key = "CLSID\\" + clsid;
    EXPECT_EQ(RegistryValue(key), "Provider Class");
    EXPECT_EQ(RegistryValue(key + "\\ProgID"), "KELvo.Switchboard.Provider.MediaServer.1");
    EXPECT_EQ(RegistryValue(key + "\\VersionIndependentProgID"), "KELvo.Switchboard.Provider.MediaServer");
    EXPECT_EQ(RegistryValue(key + "\\InprocServer32"), VOXCORE_BRIDGE_MODULE);
    EXPECT_EQ(RegistryValue(key + "\\InprocServer32", "ThreadingModel"), "Free");
    EXPECT_EQ(RegistryValue(key, "AppID"), appId);
    Reg::Key categories;
    // Success would be 0, so this expects the key to be absent. The trunk pool further down is the
    // opposite case and must have a category.
    EXPECT_NE(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(key + "\\Implemented Categories", categories, Reg::KEY_READ), 0);
    // CurVer leads from the name without a version to the current one, so it has to change
    // together with the versioned ProgID.
    EXPECT_EQ(RegistryValue("KELvo.Switchboard.Provider.MediaServer\\CurVer"), "KELvo.Switchboard.Provider.MediaServer.1");
    EXPECT_EQ(RegistryValue("AppID\\" + appId), "VoxcoreBridge");
    // Maps the module's file name to the application id, the reverse of the entry above, which
    // gives the name for the id.
    EXPECT_EQ(RegistryValue("AppID\\VoxcoreBridge.DLL", "AppID"), appId);

    ComPtr<IResourceProvider> made;
    ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.Switchboard.Provider.MediaServer.1", nullptr, IID_IResourceProvider,
                                             made.PutVoid()),
              Platform::S_OK);
    Bstr name;
    // The provider has not been loaded, so its name must be available without any connection to
    // the service.
    EXPECT_EQ(made->get_Name(&name), Platform::S_OK);
    EXPECT_EQ(name.Utf8(), "MediaServerProvider");
    made = nullptr;

    // The low-level objects of players and recorders.
    for (const char* kind : {"Player", "Recorder"}) {
        SCOPED_TRACE(kind);
        const std::string progId = std::string("VoxcoreBridge.LowLevel") + kind;
        // The two class ids differ only in their last byte, chosen by the first letter of the
        // kind: "Player" ends in 83 and "Recorder" in 84.
        const std::string lowKey =
            std::string("CLSID\\{64BAF9B8-631A-47AF-AF67-64876AB35A") + (kind[0] == 'P' ? "83" : "84") + "}";
        EXPECT_EQ(RegistryValue(lowKey), std::string("LowLevel") + kind + " Class");
        EXPECT_EQ(RegistryValue(lowKey + "\\ProgID"), progId + ".1");
        EXPECT_EQ(RegistryValue(lowKey + "\\InprocServer32", "ThreadingModel"), "Free");
        EXPECT_EQ(RegistryValue(lowKey, "AppID"), appId);
        EXPECT_EQ(RegistryValue(lowKey + "\\TypeLib"), "{45FC1A08-1242-4C4C-8A92-59DA225EEEBE}");
        Reg::Key programmable;
        // This key is a bare marker with no value to compare, so being able to open it is the
        // whole check.
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(lowKey + "\\Programmable", programmable, Reg::KEY_READ), 0);
        ComPtr<Platform::IUnknown> low;
        // Widens the name one character at a time, which is correct only because the ProgID is
        // plain ASCII.
        const std::u16string name(progId.begin(), progId.end());
        EXPECT_EQ(Platform::CreateInstanceByName(name + u".1", nullptr, Platform::IID_IUnknown, low.PutVoid()), Platform::S_OK);
    }

    // The SIP trunk pool: an active object, made by its ProgID.
    const std::string poolKey = "CLSID\\{6E62567B-CD65-4014-B98F-F6BE2FE794C2}";
    EXPECT_EQ(RegistryValue(poolKey), "Switchboard Resource Provider for MediaServer SIP Trunk Pool");
    EXPECT_EQ(RegistryValue(poolKey + "\\ProgID"), "KELvo.Switchboard.Provider.MediaServer.Pool.SIP.1");
    EXPECT_EQ(RegistryValue(poolKey + "\\VersionIndependentProgID"), "KELvo.Switchboard.Provider.MediaServer.Pool.SIP");
    EXPECT_EQ(RegistryValue(poolKey + "\\InprocServer32", "ThreadingModel"), "Free");
    EXPECT_EQ(RegistryValue(poolKey, "AppID"), appId);
    Reg::Key activeObjects;
    EXPECT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                  .Open(poolKey + "\\Implemented Categories\\{EE3623B1-02CE-11d3-9602-00000101371B}", activeObjects,
                        Reg::KEY_READ),
              0);
    ComPtr<IResourcePool> pool;
    // Uses the name without a version, while the provider and the low-level objects above were
    // created by their versioned names, so both kinds of lookup are covered.
    ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.Switchboard.Provider.MediaServer.Pool.SIP", nullptr, IID_IResourcePool,
                                             pool.PutVoid()),
              Platform::S_OK);
    GUID poolClass{};
    EXPECT_EQ(pool->get_ResourceClass(&poolClass), Platform::S_OK);
    EXPECT_EQ(poolClass, CLSID_CallChannel);
    // Every object made from the module is released before it is unregistered: the provider was
    // reset earlier, and the low-level objects went at the end of each loop pass.
    pool = nullptr;

    EXPECT_EQ(Platform::UnregisterModule(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
    // An optional holding an empty string would still count as true, so these checks pass only
    // when the entries are really gone.
    EXPECT_FALSE(RegistryValue(key));
    EXPECT_FALSE(RegistryValue(poolKey));
    EXPECT_FALSE(RegistryValue("AppID\\" + appId));
}

} // namespace
