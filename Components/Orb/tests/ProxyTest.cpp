// The active proxy: its own interfaces, the interface-proxy search (registered generated
// forwarders and the KELvoActiveProxyClsid key), UpdateRef and the late advise.
#include "Components/Orb/ActiveProxy.h"
#include "Components/Orb/InterfaceProxies.h"
#include "Components/Orb/Orb_proxy.h"
#include "Components/Orb/tests/EventSinks.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ObjectControl.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <string>

namespace KELvo::Orb::Tests {
namespace {

using Platform::DWORD;
using Platform::S_OK;
namespace Reg = Platform::Registry;

// An active object whose service interface is IORBEventNotification (any interface with a
// generated forwarder would do): each call is logged with the object's name. It also
// answers IObjectControl, an interface no .idl file declares, so no generated forwarder
// serves it.
class ServiceObject final
    : public Platform::ComObject<ServiceObject, IActiveObject, IORBEventNotification, Platform::IObjectControl> {
public:
    // The log is held by reference and must outlive the object. The name goes in front of each
    // entry, which is how the cases tell the object before a reload from the one after it.
    ServiceObject(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    HRESULT Load(IConfigObjectReader*, std::int32_t* flags) override
    {
        *flags = 1;
        return S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return S_OK; }
    HRESULT Unload() override
    {
        log_.Add(name_ + " unload");
        return S_OK;
    }
    HRESULT Ping() override { return S_OK; }
    HRESULT OnShutdown() override
    {
        log_.Add(name_ + " call");
        return S_OK;
    }
    HRESULT Activate() override
    {
        log_.Add(name_ + " activate");
        return S_OK;
    }
    void Deactivate() override {}
    Platform::BOOL CanBePooled() override { return 0; }

private:
    CallLog& log_;
    std::string name_;
};

// Forwarders of the service interface counting their creations, entered in front of the
// generated one.
std::atomic<int> g_created{0};
// It builds the same forwarder type as the generated entry and only adds the count, so calls
// behave as usual while a case can tell whether an interface proxy was made or reused.
Platform::AggregatedForwarder* MakeCountedForwarder(Platform::IUnknown* outer, HRESULT disconnected)
{
    ++g_created;
    return Platform::MakeAggregatedForwarder<IORBEventNotification, IORBEventNotificationForwarder>(outer, disconnected);
}

// A forwarder of IObjectControl written by hand, and a class of interface proxies over it,
// counting their creations too.
class ObjectControlForwarder : public Platform::ForwardingProxy<ObjectControlForwarder, Platform::IObjectControl> {
public:
    using ForwardingProxy::ForwardingProxy;
    HRESULT Activate() override
    {
        // The target is fetched once into a local, so the object that was tested is also the one
        // that is called, even if the proxy is given another object in between.
        auto target = Target();
        return target ? target->Activate() : Disconnected();
    }
    void Deactivate() override
    {
        // There is no return value to carry an error, so a call without a target simply does
        // nothing.
        if (auto target = Target()) target->Deactivate();
    }
    Platform::BOOL CanBePooled() override
    {
        auto target = Target();
        // A BOOL cannot carry the disconnected code either, so without a target the answer is 0,
        // not poolable.
        return target ? target->CanBePooled() : 0;
    }
};
// This has the signature of a class's create function, so the class factory can call it when the
// search goes through the registry. It shares g_created with the other forwarder, and counts the
// attempt before the creation can fail.
HRESULT CreateCountedControlProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    ++g_created;
    return CreateInterfaceProxy(&Platform::MakeAggregatedForwarder<Platform::IObjectControl, ObjectControlForwarder>,
                                outer, riid, ppv);
}

// The cases drive a CActiveProxy directly, with no manager: they make service objects, query the
// proxy for interfaces, advise sinks and swap the object through UpdateRef. The shared log records
// calls in the order they happen, and g_created tells how many interface proxies were made.
class ProxyTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        g_created = 0;
        // The registration lasts as long as this object, so the counting forwarder is in place for
        // the whole case and goes away with the fixture.
        counted_ = std::make_unique<Platform::ForwarderRegistration>(IID_IORBEventNotification, &MakeCountedForwarder);
    }

    ComPtr<ServiceObject> Object(const std::string& name) { return ServiceObject::Make(log_, name); }
    ComPtr<IORBEventNotification> Service(CActiveProxy* proxy, HRESULT expected = S_OK)
    {
        ComPtr<IORBEventNotification> service;
        EXPECT_EQ(proxy->QueryInterface(IID_IORBEventNotification, service.PutVoid()), expected);
        return service;
    }
    DWORD Advise(CActiveProxy* proxy, const std::string& name)
    {
        DWORD cookie = 0;
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(proxy->FindConnectionPoint(IID_IActiveProxyNotification, point.Put()), S_OK);
        // The sink is a temporary, so after this statement only the connection point's own
        // reference keeps it alive.
        EXPECT_EQ(point->Advise(ProxySink::Make(log_, name).Get(), &cookie), S_OK);
        return cookie;
    }

    CallLog log_;
    std::unique_ptr<Platform::ForwarderRegistration> counted_;
};

TEST_F(ProxyTest, AnswersItsOwnInterfacesWithoutSearching)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    ComPtr<Platform::IUnknown> unknown, marshal;
    ComPtr<IActiveProxy> self;
    EXPECT_EQ(proxy->QueryInterface(Platform::IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_EQ(proxy->QueryInterface(IID_IActiveProxy, self.PutVoid()), S_OK);
    // COM identity requires one IUnknown pointer for each object; here it has to be the one
    // reached through IActiveProxy.
    EXPECT_EQ(unknown.Get(), static_cast<Platform::IUnknown*>(self.Get()));
    EXPECT_EQ(proxy->QueryInterface(Platform::MakeGuid("{00000003-0000-0000-C000-000000000046}"), marshal.PutVoid()),
              Platform::E_NOINTERFACE);
    EXPECT_EQ(g_created, 0);
}

// A count of 0 shows that the object's refusal ended the query before the search began. Asking in
// the other order would hand out an interface proxy whose calls the object cannot serve.
TEST_F(ProxyTest, AsksTheObjectBeforeMakingAnInterfaceProxy)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    // The object lacks IActiveProxyNotification, though the search would find a proxy for it.
    const Platform::ForwarderRegistration counted{IID_IActiveProxyNotification, &MakeCountedForwarder};
    ComPtr<IActiveProxyNotification> lacking;
    EXPECT_EQ(proxy->QueryInterface(IID_IActiveProxyNotification, lacking.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(g_created, 0);
}

// The first query makes the interface proxy and later ones reuse it, so the count stays at 1 and
// the pointers are equal. A query through the interface proxy leads back to the active proxy, as
// COM demands of interfaces belonging to one object.
TEST_F(ProxyTest, OneInterfaceProxyServesEveryQueryForItsInterface)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    auto first = Service(proxy.Get());
    auto second = Service(proxy.Get());
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(first.Get(), second.Get());
    // The interface proxy answers for the active proxy's identity.
    ComPtr<IActiveProxy> back;
    EXPECT_EQ(first->QueryInterface(IID_IActiveProxy, back.PutVoid()), S_OK);
    EXPECT_TRUE(Platform::IsSameObject(back.Get(), static_cast<IActiveProxy*>(proxy.Get())));
    EXPECT_EQ(first->OnShutdown(), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"one call"}));
}

struct KeyCase {
    const char* name;
    const char* value; // null: no key
    HRESULT expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ProxyKeyTest : public ProxyTest, public ::testing::WithParamInterface<KeyCase> {};

// A class named under the interface's key serves an interface no forwarder is registered
// for; a value that does not fit the 40-unit buffer counts as missing.
TEST_P(ProxyKeyTest, FindsTheClassNamedInTheRegistry)
{
    const KeyCase& c = GetParam();
    const Platform::CLSID proxyClass = Platform::MakeGuid("{7B5C4C1E-3B1A-4C55-9B54-0D6C2A41E001}");
    auto factory = Platform::MakeClassFactory(&CreateCountedControlProxy, Platform::FactoryKind::Normal);
    DWORD registration = 0;
    // The class is registered for every row, so a row that fails does so because of the registry
    // value and not because the class is absent.
    ASSERT_EQ(Platform::CoRegisterClassObject(proxyClass, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                              Platform::REGCLS_MULTIPLEUSE, &registration),
              S_OK);
    if (c.value) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::ClassesRoot)
                      .Create("Interface\\" + Platform::GuidToString(Platform::IID_IObjectControl) +
                                  "\\KELvoActiveProxyClsid",
                              key),
                  0);
        // The empty value name stands for the key's default value, which is where the class
        // identifier is looked for.
        ASSERT_EQ(key.SetString("", c.value), 0);
    }
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    ComPtr<Platform::IObjectControl> control;
    EXPECT_EQ(proxy->QueryInterface(Platform::IID_IObjectControl, control.PutVoid()), c.expected);
    // The class is created only when the value names it; in the failing rows the search ends
    // before any interface proxy is made.
    EXPECT_EQ(g_created, c.expected == S_OK ? 1 : 0);
    if (control) {
        EXPECT_EQ(control->Activate(), S_OK); // reaches the object
        EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"one activate"}));
    }
    Platform::CoRevokeClassObject(registration);
}

// A class identifier in braces has 38 characters, so "xx" makes 40, and with the closing null the
// text needs 41 units. That is over the buffer and gives the same answer as no key at all. "proxy"
// does fit, so it is read and fails later, as text that is no class identifier.
INSTANTIATE_TEST_SUITE_P(
    Values, ProxyKeyTest,
    ::testing::Values(KeyCase{"Registered", "{7B5C4C1E-3B1A-4C55-9B54-0D6C2A41E001}", S_OK},
                      KeyCase{"NoKey", nullptr, static_cast<HRESULT>(ORB_E_PROXY_NOT_FOUND)},
                      KeyCase{"FortyCharacters", "{7B5C4C1E-3B1A-4C55-9B54-0D6C2A41E001}xx",
                              static_cast<HRESULT>(ORB_E_PROXY_NOT_FOUND)},
                      KeyCase{"NotAGuid", "proxy", Platform::CO_E_CLASSSTRING}),
    [](const auto& info) { return std::string(info.param.name); });

// The object is unloaded first, and then the sinks are told, the last one advised coming first. A
// second update with null finds no object left to unload but still tells both sinks. The service
// pointer stays valid throughout and answers with the disconnected code.
TEST_F(ProxyTest, FinalUnloadUnloadsOnceAndTellsEverySinkEachTime)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    auto service = Service(proxy.Get());
    Advise(proxy.Get(), "A");
    Advise(proxy.Get(), "B");
    EXPECT_EQ(proxy->UpdateRef(nullptr, nullptr), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"one unload", "B final", "A final"}));
    EXPECT_FALSE(proxy->IsConnected());
    EXPECT_EQ(service->OnShutdown(), static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED));

    log_.Clear();
    EXPECT_EQ(proxy->UpdateRef(nullptr, nullptr), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"B final", "A final"}));
}

// A sink that arrives after the end would otherwise wait for news that has already gone out, so
// advising it triggers the call at once. Only the newcomer hears it: the log was cleared, and
// "early" does not appear again.
TEST_F(ProxyTest, SinkAdvisedAfterTheFinalUnloadHearsOfItAlone)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    Advise(proxy.Get(), "early");
    ASSERT_EQ(proxy->UpdateRef(nullptr, nullptr), S_OK);
    log_.Clear();
    Advise(proxy.Get(), "late");
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"late final late"}));
    // A query after the final unload still makes an interface proxy, which has no object.
    auto service = Service(proxy.Get());
    // With no object to ask, the query itself succeeds, and the missing object shows only when a
    // method is called.
    EXPECT_EQ(service->OnShutdown(), static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED));
}

TEST_F(ProxyTest, ReloadIsAnnouncedBeforeTheInterfaceProxiesMove)
{
    auto proxy = CActiveProxy::Create(Object("old").Get(), nullptr);
    auto service = Service(proxy.Get());
    // A sink that calls through the interface during OnReload still reaches the old object.
    struct CallingSink final : Platform::ComObject<CallingSink, IActiveProxyNotification> {
        CallingSink(CallLog& log, IORBEventNotification* service) : log(log), service(service) {}
        HRESULT OnReload() override
        {
            log.Add("reload");
            // This call goes through the proxy while the reload is being announced, so the log
            // shows which object the interface proxy is bound to at that moment.
            return service->OnShutdown();
        }
        HRESULT OnFinalUnload(Platform::VARIANT_BOOL) override { return S_OK; }
        CallLog& log;
        // The pointer holds no reference, so it is good only while the test's own service pointer
        // lives.
        IORBEventNotification* service;
    };
    ComPtr<Platform::IConnectionPoint> point;
    ASSERT_EQ(proxy->FindConnectionPoint(IID_IActiveProxyNotification, point.Put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(CallingSink::Make(log_, service.Get()).Get(), &cookie), S_OK);

    auto fresh = Object("new");
    ASSERT_EQ(proxy->UpdateRef(static_cast<IActiveObject*>(fresh.Get()), nullptr), S_OK);
    EXPECT_EQ(service->OnShutdown(), S_OK);
    // The order is the point here: the old object is unloaded, the sinks are told, a call made
    // from the sink still lands on the old object, and only the call after UpdateRef reaches the
    // new one. The old object must therefore stay alive past its Unload.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"old unload", "reload", "old call", "new call"}));
    EXPECT_TRUE(proxy->IsConnected());
    point->Unadvise(cookie); // the sink holds the service raw; let it go first
}

// The service pointer was taken from the first object and is not queried again. After the second
// update it reaches the new object, so a client can keep its pointer through a disconnection.
TEST_F(ProxyTest, ADisconnectedProxyConnectsAgainOnUpdate)
{
    auto proxy = CActiveProxy::Create(Object("one").Get(), nullptr);
    auto service = Service(proxy.Get());
    ASSERT_EQ(proxy->UpdateRef(nullptr, nullptr), S_OK);
    auto again = Object("two");
    ASSERT_EQ(proxy->UpdateRef(static_cast<IActiveObject*>(again.Get()), nullptr), S_OK);
    EXPECT_EQ(service->OnShutdown(), S_OK);
    // Only the last entry is compared, because the log also holds the first object's unload.
    EXPECT_EQ(log_.Lines().back(), "two call");
}

// Callers take a referenced object as an IValue. One without it is answered by the proxy's
// own view, which leads back to the proxy; one with it is reached through its own.
TEST_F(ProxyTest, AnObjectIsTakenAsAValueWhetherItAnswersIValueOrNot)
{
    auto proxy = CActiveProxy::Create(Object("plain").Get(), nullptr);
    ComPtr<IValue> view, again;
    ASSERT_EQ(proxy->QueryInterface(IID_IValue, view.PutVoid()), S_OK);
    ASSERT_EQ(proxy->QueryInterface(IID_IValue, again.PutVoid()), S_OK);
    // The view is kept and handed out again, not made anew for each query.
    EXPECT_EQ(view.Get(), again.Get());
    EXPECT_TRUE(Platform::IsSameObject(view.Get(), static_cast<IActiveProxy*>(proxy.Get())));
    Platform::Variant value;
    ASSERT_EQ(view->get_Value(&value), S_OK);
    // The view's value is the proxy and not the object behind it, so a caller that stores the
    // value still follows later reloads.
    EXPECT_TRUE(Platform::IsSameObject(value.Unknown(), static_cast<IActiveProxy*>(proxy.Get())));
    ComPtr<IORBEventNotification> service;
    ASSERT_EQ(view->GetInterface(IID_IORBEventNotification, service.PutVoid()), S_OK);
    EXPECT_EQ(service->OnShutdown(), S_OK);
    ComPtr<IActiveProxyNotification> lacking;
    // A request through the view follows the same rule as a query on the proxy: the object is
    // asked, and its refusal is passed on.
    EXPECT_EQ(view->GetInterface(IID_IActiveProxyNotification, lacking.PutVoid()), Platform::E_NOINTERFACE);
    // The view outlives a reload and reaches the new object.
    ASSERT_EQ(proxy->UpdateRef(static_cast<IActiveObject*>(Object("next").Get()), nullptr), S_OK);
    EXPECT_EQ(service->OnShutdown(), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"plain call", "plain unload", "next call"}));

    // This object answers IValue itself, so the proxy has no need of its own view and the call
    // must reach get_Value here.
    struct Valued final : Platform::ComObject<Valued, IActiveObject, Platform::DispatchImpl<IValue>> {
        HRESULT Load(IConfigObjectReader*, std::int32_t*) override { return S_OK; }
        HRESULT BeforeReload(IConfigObjectReader*) override { return S_OK; }
        HRESULT Reload(IConfigObjectReader*) override { return S_OK; }
        HRESULT Unload() override { return S_OK; }
        HRESULT Ping() override { return S_OK; }
        HRESULT get_Value(Platform::Variant* pVal) override
        {
            *pVal = Platform::Variant(std::int32_t{7});
            return S_OK;
        }
        HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    };
    auto valuedProxy = CActiveProxy::Create(Valued::Make().Get(), nullptr);
    ComPtr<IValue> own;
    ASSERT_EQ(valuedProxy->QueryInterface(IID_IValue, own.PutVoid()), S_OK);
    Platform::Variant seven;
    ASSERT_EQ(own->get_Value(&seven), S_OK);
    // The type tells the two ways apart: the object's own 7 arrives as VT_I4, whereas the proxy's
    // view would have given an IUnknown.
    EXPECT_EQ(seven.Type(), Platform::VT_I4);
}

// A dual object is reached late-bound through the proxy, before and after a reload.
TEST_F(ProxyTest, ADualObjectIsReachedThroughIDispatch)
{
    auto proxy = CActiveProxy::Create(Object("plain").Get(), nullptr); // no IDispatch
    ComPtr<Platform::IDispatch> none;
    // The plain object has no IDispatch, so the query is refused. That answer holds only for this
    // object: the same query succeeds once the dual object has taken its place.
    EXPECT_EQ(proxy->QueryInterface(Platform::IID_IDispatch, none.PutVoid()), Platform::E_NOINTERFACE);

    struct Dual final : Platform::ComObject<Dual, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                           Platform::Via<Platform::IDispatch, IWorkingObjectPool>> {
        HRESULT Load(IConfigObjectReader*, std::int32_t*) override { return S_OK; }
        HRESULT BeforeReload(IConfigObjectReader*) override { return S_OK; }
        HRESULT Reload(IConfigObjectReader*) override { return S_OK; }
        HRESULT Unload() override { return S_OK; }
        HRESULT Ping() override { return S_OK; }
        HRESULT Get(Platform::IUnknown** ret) override
        {
            *ret = nullptr;
            // A positive HRESULT counts as success but differs from S_OK, so finding it at the
            // caller shows that this method ran and that its code came through unchanged. Get2
            // returns another number, so the two methods cannot be confused.
            return static_cast<HRESULT>(0x00000007);
        }
        HRESULT Get2(Platform::REFIID, void** ret) override
        {
            *ret = nullptr;
            return static_cast<HRESULT>(0x00000008);
        }
    };
    auto dual = Dual::Make();
    ASSERT_EQ(proxy->UpdateRef(static_cast<IActiveObject*>(dual.Get()), nullptr), S_OK);
    ComPtr<Platform::IDispatch> late;
    ASSERT_EQ(proxy->QueryInterface(Platform::IID_IDispatch, late.PutVoid()), S_OK);
    Platform::Variant result;
    EXPECT_EQ(Platform::DispatchCall(late.Get(), u"Get", Platform::DISPATCH_METHOD, nullptr, 0, &result),
              static_cast<HRESULT>(0x00000007));
    ASSERT_EQ(proxy->UpdateRef(nullptr, nullptr), S_OK);
    // The late-bound pointer outlives the object like any other interface proxy, and the
    // disconnected code comes back as the result of the call itself.
    EXPECT_EQ(Platform::DispatchCall(late.Get(), u"Get", Platform::DISPATCH_METHOD, nullptr, 0, &result),
              static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED));
}

} // namespace
} // namespace KELvo::Orb::Tests
