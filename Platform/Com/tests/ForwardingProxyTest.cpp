// Generated forwarding proxies whose target changes at run time.
#include "Platform/Com/tests/TestGreeter.h"
#include "Platform/Com/tests/TestObjects_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace Platform;
using namespace ComTest;

// Gives each target its own name, so a reply through the proxy reveals which target answered.
ComPtr<IGreeter> NamedGreeter(const char16_t* name)
{
    ComPtr<CGreeter> g = CGreeter::Make();
    g->put_Name(Bstr(name));
    return g.As<IGreeter>();
}

TEST(ForwardingProxy, SwitchesTargetAtRunTime)
{
    ComPtr<IGreeter> first = NamedGreeter(u"first"), second = NamedGreeter(u"second");
    ComPtr<IGreeterForwarder> proxy = IGreeterForwarder::Make(first.Get());
    Bstr name;
    ASSERT_EQ(proxy->get_Name(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"first"));

    proxy->SetTarget(second.Get());
    ASSERT_EQ(proxy->get_Name(&name), S_OK);
    EXPECT_EQ(name, Bstr(u"second"));
    // Late-bound calls go to the target too.
    Variant r;
    // The late-bound path is checked separately because it reaches the target through IDispatch
    // rather than get_Name.
    ASSERT_EQ(DispatchCall(proxy.Get(), u"Value", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant(u"Hello, second"));

    // Without a target, calls return RPC_E_DISCONNECTED until SetDisconnectedResult chooses
    // another code.
    proxy->SetTarget(nullptr);
    EXPECT_EQ(proxy->get_Name(&name), RPC_E_DISCONNECTED);
    EXPECT_EQ(DispatchCall(proxy.Get(), u"Value", DISPATCH_PROPERTYGET, nullptr, 0, &r), RPC_E_DISCONNECTED);
    proxy->SetDisconnectedResult(KELVO_HR(0x8004FFFF));
    EXPECT_EQ(proxy->Greet(1, ToneWarm, &name), KELVO_HR(0x8004FFFF));

    // The proxy is an object of its own with the interface's identity.
    ComPtr<IDispatch> d;
    // The target is null by now, so the proxy itself must answer the query.
    EXPECT_EQ(proxy.As(&d), S_OK);
    ComPtr<ICounter> c;
    EXPECT_EQ(proxy.As(&c), E_NOINTERFACE);
}

TEST(ForwardingProxy, DerivedInterfaceAnswersItsBases)
{
    // Starts without a target, with the result for that state given at creation.
    ComPtr<ILoudGreeterForwarder> proxy = ILoudGreeterForwarder::Make(nullptr, KELVO_HR(0x8004FFFF));
    ComPtr<IGreeter> base;
    EXPECT_EQ(proxy.As(&base), S_OK);
    Bstr loud;
    EXPECT_EQ(proxy->Shout(Bstr(u"hi"), &loud), KELVO_HR(0x8004FFFF));
}

TEST(ForwardingProxy, TargetSwitchesWhileCallsRun)
{
    ComPtr<IGreeter> a = NamedGreeter(u"a"), b = NamedGreeter(u"b");
    ComPtr<IGreeterForwarder> proxy = IGreeterForwarder::Make(a.Get());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread caller([&] {
        while (!stop) {
            Bstr name;
            HRESULT hr = proxy->get_Name(&name);
            // With S_OK the name must be one of the two whole names; the only failure allowed is
            // the disconnected result, since the target is null a third of the time.
            if (hr == S_OK ? !(name == Bstr(u"a") || name == Bstr(u"b")) : hr != RPC_E_DISCONNECTED) ++bad;
        }
    });
    // i % 3 cycles through null, b and a, so the caller meets each change of target, including to
    // and from none.
    for (int i = 0; i < 2000; ++i)
        proxy->SetTarget(i % 3 == 0 ? nullptr : (i % 3 == 1 ? b.Get() : a.Get()));
    // Must precede join, because the caller loops until it sees the flag.
    stop = true;
    caller.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
