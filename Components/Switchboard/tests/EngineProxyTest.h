// A proxy line and its stub line for the engine's cases: loaded with readers of the test
// (each names the other), attached to the scenario's virtual PBX and started, with the
// proxy's address routed to the proxy and the stub's to the stub. Unload() breaks the
// pair's references to each other.
#pragma once
#include "Components/Switchboard/Engine/ProxyLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace Testing::Proxy {

struct ProxyStubPair {
    Platform::ComPtr<KELvo::CProxyLine> proxy;
    Platform::ComPtr<KELvo::CStubLine> stub;

    void Unload()
    {
        if (proxy) proxy->Unload();
        if (stub) stub->Unload();
        proxy = nullptr;
        stub = nullptr;
    }
};

// Waits until the work the line's queue holds now has run: the hook state is read after the
// step whose events a test waited for.
inline bool SettleLine(KELvo::CLineBase& line)
{
    struct COpen final : KELvo::CTask {
        explicit COpen(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
        void Run() override { gate->Open(); }
        std::shared_ptr<Gate> gate;
    };
    auto gate = std::make_shared<Gate>();
    line.WorkQueue().Post(new COpen(gate));
    return gate->Wait();
}

// The proxy "Proxy<proxyAddress>" (dial assistant "800") and the stub "Stub<proxyAddress>".
inline void MakeProxyStubPair(SwitchboardScenario& scenario, const std::u16string& proxyAddress,
                              const std::u16string& stubAddress, ProxyStubPair& pair)
{
    using Platform::Bstr;
    using Platform::Variant;
    pair.proxy = Platform::ComPtr<KELvo::CProxyLine>(new KELvo::CProxyLine());
    pair.stub = Platform::ComPtr<KELvo::CStubLine>(new KELvo::CStubLine());
    auto common = [&](const std::u16string& name, const std::u16string& address) {
        std::map<std::u16string, Variant> values;
        values[u"Name"] = Variant(Bstr(name));
        values[u"DialableAddress"] = Variant(Bstr(address));
        values[u"AddressTranslator"] =
            Variant(static_cast<Platform::IUnknown*>(static_cast<KELvo::IValue*>(&scenario.Translator())));
        values[u"Provider"] = Variant(scenario.Provider());
        values[u"Disabled"] = Variant(false);
        return values;
    };
    auto asUnknown = [](KELvo::CLineBase* line) {
        return Variant(static_cast<Platform::IUnknown*>(static_cast<KELvo::ISwitchboardPrivateLine*>(line)));
    };
    auto proxyValues = common(u"Proxy" + proxyAddress, proxyAddress);
    proxyValues[u"DialAssistantAddress"] = Variant(Bstr(u"800"));
    proxyValues[u"FlashAssistantAddress"] = Variant(Bstr(u""));
    proxyValues[u"CallWaitingAssistantAddress"] = Variant(Bstr(u""));
    proxyValues[u"RingingTimeout"] = Variant(std::int32_t{20});
    proxyValues[u"Stub"] = asUnknown(pair.stub.Get());
    auto stubValues = common(u"Stub" + proxyAddress, stubAddress);
    stubValues[u"Proxy"] = asUnknown(pair.proxy.Get());
    std::int32_t flags = 0;
    ASSERT_EQ(pair.proxy->Load(CScenarioReader::Make(u"", proxyValues).Get(), &flags), Platform::S_OK)
        << ErrorDescription();
    ASSERT_EQ(pair.stub->Load(CScenarioReader::Make(u"", stubValues).Get(), &flags), Platform::S_OK)
        << ErrorDescription();
    for (KELvo::CLineBase* line : {static_cast<KELvo::CLineBase*>(pair.proxy.Get()),
                                   static_cast<KELvo::CLineBase*>(pair.stub.Get())}) {
        ASSERT_EQ(line->AttachEngine(&scenario.Pbx()), Platform::S_OK) << ErrorDescription();
        ASSERT_EQ(line->Start(), Platform::S_OK);
    }
    scenario.Translator().Route(proxyAddress, Platform::ComPtr<KELvo::IWorkingObjectPool>(
                                                  static_cast<KELvo::IWorkingObjectPool*>(pair.proxy.Get())));
    scenario.Translator().Route(stubAddress, Platform::ComPtr<KELvo::IWorkingObjectPool>(
                                                 static_cast<KELvo::IWorkingObjectPool*>(pair.stub.Get())));
}

} // namespace Testing::Proxy
