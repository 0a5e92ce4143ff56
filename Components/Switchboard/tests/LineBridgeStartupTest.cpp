// The server's own clients start telephony from inside an active object's Load: while the
// manager loads its start-up tree, and inside a hot restart when a commit adds the client
// to a running object. The provider's first connection to the engine is made on the
// thread that makes the first telephony object, so both times every engine line is an
// address when Load returns, and the restart does not deadlock on the manager's lock.
#include "Components/Orb/ConfigObjectReader.h"
#include "Components/Switchboard/tests/LineBridgeAddresses.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Telephony/Client.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// What the client saw when its Load returned, and the telephony object it made.
struct Started {
    std::mutex lock;
    bool loaded = false;
    std::set<std::u16string> addresses;
    ComPtr<T::ITTAPI> tapi;
};
Started g_started;

// A test's active object. With "MakesTelephony" set it makes the process's first telephony
// object in its Load and notes the addresses it has then; otherwise it loads what its
// optional "Client" refers to, in Load and when a restart reloads it in place.
class CTelephonyStarter final : public Platform::ComObject<CTelephonyStarter, IActiveObject> {
public:
    static constexpr Platform::CLSID clsid = Platform::MakeGuid("{3F1C2B7A-6D54-4E0B-9A21-8C7E5F0D4B19}");

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        Variant makes;
        HRESULT hr = reader->GetPropertyValue(Bstr(u"MakesTelephony"), Platform::VT_EMPTY, Orb::kReadOptional, &makes);
        if (Platform::FAILED(hr))
            return hr;
        if (hr == Platform::S_OK) {
            if (flags)
                *flags = 0x1;
            return StartTelephony();
        }
        if (flags)
            *flags = 0x111; // reloaded in place
        return LoadClient(reader);
    }
    HRESULT BeforeReload(IConfigObjectReader* reader) override { return LoadClient(reader); }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override
    {
        client_ = Variant();
        return Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

private:
    HRESULT LoadClient(IConfigObjectReader* reader)
    {
        Variant client;
        HRESULT hr = reader->GetPropertyValue(Bstr(u"Client"), Platform::VT_UNKNOWN, Orb::kReadOptional, &client);
        if (Platform::FAILED(hr))
            return hr;
        client_ = std::move(client);
        return Platform::S_OK;
    }
    static HRESULT StartTelephony()
    {
        ComPtr<T::ITTAPI> tapi;
        if (HRESULT hr = T::CreateTapiObject(tapi.Put()); Platform::FAILED(hr))
            return hr;
        if (HRESULT hr = tapi->Initialize(); Platform::FAILED(hr))
            return hr;
        std::vector<Testing::LineBridge::NamedAddress> addresses;
        if (HRESULT hr = Testing::LineBridge::ListAddresses(tapi.Get(), addresses); Platform::FAILED(hr))
            return hr;
        std::set<std::u16string> names;
        for (auto& a : addresses)
            names.insert(a.name);
        std::lock_guard g(g_started.lock);
        g_started.loaded = true;
        g_started.addresses = std::move(names);
        g_started.tapi = tapi;
        return Platform::S_OK;
    }

    Variant client_;
};

class LineBridgeStartupTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        scenario_->AddLine(u"A", u"301");
        scenario_->AddLine(u"B", u"302");
        scenario_->Load();
        Platform::DWORD id = 0;
        ASSERT_EQ(T::lineAddProvider("LineBridge.tsp", &id), 0);
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      CTelephonyStarter::clsid,
                      Platform::MakeClassFactory(&Platform::CreatorOf<CTelephonyStarter>, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        ComPtr<IVirtualPBX> pbx;
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
        ComPtr<IEnumSwitchboardLine> all;
        ASSERT_EQ(pbx->EnumerateLines(all.Put()), Platform::S_OK);
        for (;;) {
            ComPtr<ISwitchboardLine> next;
            std::uint32_t fetched = 0;
            if (all->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched == 0)
                break;
            Bstr name;
            next->get_Name(&name);
            engineLines_.insert(std::u16string(name.View()));
        }
        ASSERT_TRUE(engineLines_.contains(u"A"));
    }
    void TearDown() override
    {
        ComPtr<T::ITTAPI> tapi;
        {
            std::lock_guard g(g_started.lock);
            tapi = std::move(g_started.tapi);
            g_started.loaded = false;
            g_started.addresses.clear();
        }
        if (tapi)
            tapi->Shutdown();
        tapi = nullptr;
        scenario_.reset();
        if (cookie_)
            Platform::CoRevokeClassObject(cookie_);
        Testing::TempStateRootTest::TearDown();
    }

    // A stored object of the test's class under the root; committed by the caller.
    ComPtr<IConfigObject> Make(const char16_t* name)
    {
        ComPtr<IConfigObject> root, made;
        EXPECT_EQ(scenario_->Connection().get_RootObject(root.Put()), Platform::S_OK);
        EXPECT_EQ(root->CreateObject(Bstr(name), Bstr(u"Item"), Bstr(), made.Put()), Platform::S_OK);
        Set(made.Get(), u"__ProgID", Variant(Bstr(Platform::GuidToString16(CTelephonyStarter::clsid))));
        return made;
    }
    static void Set(IConfigObject* object, const char16_t* name, const Variant& value)
    {
        EXPECT_EQ(object->put_Property(Bstr(name), value), Platform::S_OK);
    }
    static Variant Ref(IConfigObject* object) { return Variant(static_cast<Platform::IDispatch*>(object)); }
    ComPtr<IUnknown> Lookup(const char16_t* path)
    {
        ComPtr<IUnknown> proxy;
        EXPECT_EQ(scenario_->Manager().GetActiveObjectByPath(Bstr(path), Platform::VARIANT_TRUE, proxy.Put()),
                  Platform::S_OK);
        return proxy;
    }
    std::set<std::u16string> AddressesAtLoad()
    {
        std::lock_guard g(g_started.lock);
        EXPECT_TRUE(g_started.loaded);
        return g_started.addresses;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    std::set<std::u16string> engineLines_;
    Platform::DWORD cookie_ = 0;
};

TEST_F(LineBridgeStartupTest, TelephonyStartedInsideTheStartUpTreesLoadHasEveryLine)
{
    ComPtr<IConfigObject> startup = Make(u"Startup");
    ComPtr<IConfigObject> client = Make(u"TelephonyClient");
    Set(client.Get(), u"MakesTelephony", Variant(std::int32_t{1}));
    Set(startup.Get(), u"Client", Ref(client.Get()));
    ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);

    ASSERT_TRUE(Lookup(u"Startup"));
    EXPECT_EQ(AddressesAtLoad(), engineLines_);
}

TEST_F(LineBridgeStartupTest, TelephonyStartedInsideAHotRestartHasEveryLine)
{
    ComPtr<IConfigObject> startup = Make(u"Startup");
    ComPtr<IConfigObject> client = Make(u"TelephonyClient");
    Set(client.Get(), u"MakesTelephony", Variant(std::int32_t{1}));
    ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
    ASSERT_TRUE(Lookup(u"Startup"));
    {
        std::lock_guard g(g_started.lock);
        ASSERT_FALSE(g_started.loaded);
    }

    // The commit adds the client to the running object, which the restart reloads in place.
    Set(startup.Get(), u"Client", Ref(client.Get()));
    ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
    // A lookup after the commit waits for the restart to end.
    ASSERT_TRUE(Lookup(u"Startup"));
    ASSERT_TRUE(Testing::Eventually([] {
        std::lock_guard g(g_started.lock);
        return g_started.loaded;
    }));
    EXPECT_EQ(AddressesAtLoad(), engineLines_);
}

} // namespace
