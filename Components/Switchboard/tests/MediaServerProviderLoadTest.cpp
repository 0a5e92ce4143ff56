// The media-server resource provider as the server loads it: the active object manager loads
// it from the stored configuration, over the media service's stand-in, and its pool list is
// filled from the configuration's fixed path, the configured pools in their order and then
// the provider's built-in ones; a SIP trunk pool added to the list while it runs is found
// after the commit's hot restart, and the pools listed before stay the same pools.
#ifdef VOXCORE_BRIDGE_MODULE
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/MediaServiceStandIn.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::Variant;

// A configured pool: an active object whose configuration gives its name and class.
class CConfiguredPool final
    : public Platform::ComObject<CConfiguredPool, IResourcePool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 IActiveObject> {
public:
    // The same constant registers the class factory and, printed by GuidToString16, becomes the
    // __ProgID of Sip0 and Sip1, so the stored configuration and the registered class can't drift
    // apart.
    static constexpr GUID clsid = Platform::MakeGuid("{3F0A6C21-5B7E-4D2A-9E41-7C8B2D6F1A53}");

    // Reads the two properties the test stores on Sip0 and Sip1 and keeps them for get_Name and
    // get_ResourceClass. A failed read, or a Class text that is no GUID, is returned at once, so a
    // success means that both fields are filled.
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        Variant name, resourceClass;
        if (HRESULT hr = reader->GetPropertyValue(Bstr(u"Name"), Platform::VT_BSTR, 1, &name); Platform::FAILED(hr))
            return hr;
        if (HRESULT hr = reader->GetPropertyValue(Bstr(u"Class"), Platform::VT_BSTR, 1, &resourceClass);
            Platform::FAILED(hr))
            return hr;
        name_ = std::u16string(name.Str().View());
        if (HRESULT hr = Platform::GuidFromString(resourceClass.Str().View(), &class_); Platform::FAILED(hr)) return hr;
        // A caller may pass null here when it doesn't want the flags.
        if (flags) *flags = 0x111;
        return Platform::S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    // A restart rereads nothing: name_ and class_ keep what Load took, which fits the test because
    // its later commits leave the properties of Sip0 and Sip1 alone.
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }
    // Hands out this object itself. The class has several interface bases, so the cast settles
    // which one's IUnknown is returned.
    HRESULT Get(Platform::IUnknown** ret) override
    {
        *ret = static_cast<IResourcePool*>(this);
        // The returned pointer counts as a reference of the caller's; without this the caller's
        // Release would take away one it was never given.
        AddRef();
        return Platform::S_OK;
    }
    // No AddRef here, unlike in Get: a successful QueryInterface already adds the caller's
    // reference.
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    HRESULT get_Name(Bstr* ret) override { return *ret = Bstr(name_), Platform::S_OK; }
    // The test asks for the provider of a built-in pool alone, so a configured pool may refuse.
    HRESULT get_Provider(IResourceProvider**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ResourceClass(GUID* ret) override { return *ret = class_, Platform::S_OK; }
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ResourcesHaveInterface(const GUID*, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Capacity(Platform::ULONG*) override { return Platform::E_NOTIMPL; }
    HRESULT AllocateSResource(IResourceEventNotification*, Platform::ULONG, IResourceInfo**) override
    {
        return Platform::E_NOTIMPL;
    }

private:
    std::u16string name_;
    // All zeros until Load has parsed the Class property.
    GUID class_{};
};

constexpr const char16_t* kSipTrunkPoolProgId = u"KELvo.Switchboard.Provider.MediaServer.Pool.SIP.1";

// A helper of its own because ASSERT_TRUE needs a function returning void. A fatal assertion
// leaves just the function it stands in, so a failed Require marks the test as failed while the
// caller goes on with its next statement.
void Require(HRESULT hr)
{
    ASSERT_TRUE(Platform::SUCCEEDED(hr)) << std::hex << hr;
}

// Makes a child of the parent, which must not be null, and gives it a __ProgID when one is passed;
// an empty progId leaves a plain folder. The checks are EXPECT because the function returns a
// value, so after a failed creation the result is null.
ComPtr<IConfigObject> Create(IConfigObject* parent, const char16_t* name, const std::u16string& progId)
{
    ComPtr<IConfigObject> made;
    EXPECT_EQ(parent->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
    if (made && !progId.empty()) EXPECT_EQ(made->put_Property(Bstr(u"__ProgID"), Variant(Bstr(progId))), Platform::S_OK);
    return made;
}

TEST(MediaServerProviderLoadTest, TheManagerLoadsItAndItsPoolsComeFromTheFixedPath)
{
    std::optional<Testing::SwitchboardScenario> scenario;
    scenario.emplace();
    ASSERT_EQ(Platform::RegisterModule(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
    Platform::DWORD cookie = 0;
    // Done before the provider is loaded, since the pools' __ProgID is this class's CLSID in text
    // form. REGCLS_MULTIPLEUSE lets the one registration make both Sip0 and Sip1.
    ASSERT_EQ(Platform::CoRegisterClassObject(CConfiguredPool::clsid,
                                              Platform::MakeClassFactory(&Platform::CreatorOf<CConfiguredPool>,
                                                                         Platform::FactoryKind::Normal)
                                                  .Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              Platform::S_OK);

    // Switchboard\ResourceManager\Providers\Provider with its "Pools": two call-channel pools.
    IConfigConnection& connection = scenario->Connection();
    ComPtr<IConfigObject> root;
    ASSERT_EQ(connection.get_RootObject(root.Put()), Platform::S_OK);
    ComPtr<IConfigObject> folder = Create(root.Get(), u"Switchboard", u"");
    ComPtr<IConfigObject> manager = Create(folder.Get(), u"ResourceManager", u"");
    ComPtr<IConfigObject> providers = Create(manager.Get(), u"Providers", u"");
    ComPtr<IConfigObject> provider = Create(providers.Get(), u"Provider", u"KELvo.Switchboard.Provider.MediaServer.1");
    // The pools live outside the provider's own branch; the provider reaches them through the
    // references in its "Pools" list.
    ComPtr<IConfigObject> poolsFolder = Create(root.Get(), u"TrunkPools", u"");
    const std::u16string poolClass = Platform::GuidToString16(CConfiguredPool::clsid);
    const std::u16string channelClass = Platform::GuidToString16(CLSID_CallChannel);
    std::vector<ComPtr<IConfigObject>> pools;
    for (const char16_t* name : {u"Sip0", u"Sip1"}) {
        pools.push_back(Create(poolsFolder.Get(), name, poolClass));
        Require(pools.back()->put_Property(Bstr(u"Name"), Variant(Bstr(name))));
        Require(pools.back()->put_Property(Bstr(u"Class"), Variant(Bstr(channelClass))));
    }
    // The array is stored as a Count and one property per element, named by its index in decimal.
    // Sip0 at "0" comes before Sip1 at "1", and the first lookup case below depends on that order.
    ComPtr<IConfigObject> list = Create(provider.Get(), u"Pools", u"KELvo.ORB.Value.Array.1");
    Require(list->put_Property(Bstr(u"Count"), Variant(std::int32_t{2})));
    Require(list->put_Property(Bstr(u"0"), Variant(static_cast<Platform::IDispatch*>(pools[0].Get()))));
    Require(list->put_Property(Bstr(u"1"), Variant(static_cast<Platform::IDispatch*>(pools[1].Get()))));
    ASSERT_EQ(connection.CommitTransaction(), Platform::S_OK);

    ASSERT_EQ(Platform::Fiber::Start(), Platform::S_OK);
    {
        Testing::MediaServiceStandIn service;
        ASSERT_TRUE(service.Ready());
        ComPtr<Platform::IUnknown> proxy;
        ASSERT_EQ(scenario->Manager().GetActiveObjectByPath(Bstr(u"Switchboard\\ResourceManager\\Providers\\Provider"),
                                                            Platform::VARIANT_TRUE, proxy.Put()),
                  Platform::S_OK);
        EXPECT_TRUE(service.WaitClient());
        ComPtr<IWorkingObjectPool> working;
        ASSERT_EQ(proxy->QueryInterface(IID_IWorkingObjectPool, working.PutVoid()), Platform::S_OK);
        ComPtr<IResourceProvider> loaded;
        // The manager returned a proxy; Get2 fetches the provider behind it. This one pointer
        // serves the lookups before and after both restarts.
        ASSERT_EQ(working->Get2(IID_IResourceProvider, loaded.PutVoid()), Platform::S_OK);

        // A null name asks by class alone. An empty expected text means the lookup must fail, and
        // "built-in" means a pool without a name that belongs to the provider.
        struct Case {
            const char16_t* name;
            GUID resourceClass;
            const char* expected;
        };
        // "sip1" differs from "Sip1" in letter case alone and must not be found. Both configured
        // pools are call channels, so a stream player can come from the built-in ones alone.
        const Case cases[] = {
            {nullptr, CLSID_CallChannel, "Sip0"}, // the first configured pool of the class
            {u"Sip1", CLSID_CallChannel, "Sip1"},
            {u"sip1", CLSID_CallChannel, ""},
            {nullptr, CLSID_StreamPlayer, "built-in"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expected);
            ComPtr<IResourcePool> pool;
            const HRESULT hr = loaded->FindResourcePool(c.name ? Bstr(c.name) : Bstr(), &c.resourceClass, pool.Put());
            if (std::string(c.expected).empty()) {
                EXPECT_EQ(hr, Platform::E_FAIL);
                continue;
            }
            ASSERT_EQ(hr, Platform::S_OK);
            Bstr name;
            EXPECT_EQ(pool->get_Name(&name), Platform::S_OK);
            if (std::string(c.expected) == "built-in") {
                EXPECT_TRUE(name.IsNull());
                ComPtr<IResourceProvider> owner;
                EXPECT_EQ(pool->get_Provider(owner.Put()), Platform::S_OK);
                EXPECT_EQ(owner.Get(), loaded.Get());
            } else {
                EXPECT_EQ(name.Utf8(), c.expected);
            }
        }

        // SIP trunk pools added to the list while the provider runs, as the administrator adds
        // a trunk's channel to a running server: each commit's hot restart reloads the
        // provider, whose finds then see the new pool beside the earlier ones, and a pool
        // that stays in the list stays the same pool (the channel a line holds is its own).
        // The lookup waits for the restart's end.
        ComPtr<IResourcePool> first;
        // Two rounds, because the second can show that SipLate, added in the first, outlives a
        // further restart as the same object.
        for (const char16_t* name : {u"SipLate", u"SipLater"}) {
            SCOPED_TRACE(Bstr(name).Utf8());
            ComPtr<IConfigObject> late = Create(poolsFolder.Get(), name, kSipTrunkPoolProgId);
            Require(late->put_Property(Bstr(u"Name"), Variant(Bstr(name))));
            // A late pool names its provider and stores no Class, yet the lookups below must find
            // it as a call channel.
            Require(late->put_Property(Bstr(u"Provider"), Variant(static_cast<Platform::IDispatch*>(provider.Get()))));
            Variant stored;
            // The old count is the new element's index: the first round reads 2, stores 3 and
            // fills "2"; the second reads 3, stores 4 and fills "3".
            Require(list->get_Property(Bstr(u"Count"), &stored));
            const std::int32_t count = stored.I4();
            Require(list->put_Property(Bstr(u"Count"), Variant(count + 1)));
            Require(list->put_Property(Bstr::FromUtf8(std::to_string(count)),
                                       Variant(static_cast<Platform::IDispatch*>(late.Get()))));
            ASSERT_EQ(connection.CommitTransaction(), Platform::S_OK);
            ComPtr<Platform::IUnknown> after;
            ASSERT_EQ(scenario->Manager().GetActiveObjectByPath(Bstr(u"Switchboard\\ResourceManager\\Providers\\Provider"),
                                                                Platform::VARIANT_TRUE, after.Put()),
                      Platform::S_OK);
            EXPECT_EQ(after.Get(), proxy.Get()); // reloaded in place: the same proxy
            // In the first round SipLate is looked up twice, so the second find is already
            // compared with the first.
            for (const char16_t* found : {name, u"SipLate", u"Sip0"}) {
                ComPtr<IResourcePool> pool;
                ASSERT_EQ(loaded->FindResourcePool(Bstr(found), &CLSID_CallChannel, pool.Put()), Platform::S_OK)
                    << Bstr(found).Utf8();
                Bstr named;
                EXPECT_EQ(pool->get_Name(&named), Platform::S_OK);
                EXPECT_EQ(named.Utf8(), Bstr(found).Utf8());
                // The view compares the characters; comparing the pointers would depend on where
                // the literals are stored.
                if (std::u16string_view(found) != u"SipLate") continue;
                // Keeping this reference holds the pool alive, so a newly made pool can't get the
                // same address and pass the comparison by chance.
                if (!first) first = pool;
                EXPECT_EQ(pool.Get(), first.Get()) << "the pool was made anew";
            }
        }
        // The test gives up its own references before the scenario is destroyed, so they don't
        // keep the provider or its pools alive past the manager's shut-down.
        first = nullptr;
        loaded = nullptr;
        working = nullptr;
        proxy = nullptr;
        scenario.reset(); // the manager's shut-down unloads the provider while the service is there
    }
    EXPECT_EQ(Platform::CoRevokeClassObject(cookie), Platform::S_OK);
    Platform::Fiber::Stop();
}

} // namespace
#endif
