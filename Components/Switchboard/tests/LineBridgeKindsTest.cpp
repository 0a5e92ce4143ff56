// Each kind of engine line the provider finds becomes a telephony line whose capabilities
// follow from the engine's, with its kind's extension: a virtual line and an external
// line (a trunk over the software provider's call channels) side by side.
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Telephony/Address.h"
#include "Testing/TelephonyRequestDriver.h"

namespace KELvo::ExternalTests {
namespace {

namespace T = Platform::Telephony;
using Platform::DWORD;

class LineBridgeKindsTest : public ExternalLineTest {};

// What the line's capabilities are for the engine's capabilities `c`.
struct Expected {
    DWORD mediaModes, lineFeatures, lineStates, settable, answerMode;
    DWORD addrCapFlags, forwardModes, addressFeatures, maxActive, maxHeld, maxConference;
};

DWORD Unlimited(std::int32_t v) { return v == -1 ? 10000u : DWORD(v); }

Expected FromEngine(const SwitchboardLineCapabilities& c)
{
    const std::int32_t ops = c.lOperations;
    Expected e{};
    if (c.lMediaTypes & 1) e.mediaModes |= 0x4;
    if (c.lMediaTypes & 2) e.mediaModes |= 0x8000;
    if (c.lMediaTypes & 4) e.mediaModes |= 0xA0;
    if (c.lMediaTypes & 8) e.mediaModes |= 0x100;
    e.lineFeatures = 0x40 | (ops & 1 ? 0x144 : 0) | (ops & 2 ? 0x84 : 0) | (ops & 8 ? 0x8 : 0);
    e.lineStates = 0xC0 | (ops & 4 ? 0x30 : 0);
    e.settable = ops & 4 ? 0x2 : 0;
    e.answerMode = c.AnswerMode == 1 ? 4 : c.AnswerMode == 2 ? 2 : 1;
    e.addrCapFlags = (ops & 0x10 ? 0x2000F0D4u : 0x2000F094u) | (ops & 8 ? 0x20 : 0) | (ops & 2 ? 0x000E0000 : 0);
    e.forwardModes = ops & 2 ? 0xFFFF : 0x1;
    e.addressFeatures = (ops & 1 ? 0x2001 : 0) | (ops & 2 ? 0x1001 : 0) | (ops & 8 ? 0x2 : 0) |
                        (ops & 0x100 ? 0x80 : 0) | (ops & 0x20 ? 0x400 : 0) | (ops & 0x40 ? 0x200 : 0);
    e.maxActive = Unlimited(c.lMaxNumActiveCalls);
    e.maxHeld = Unlimited(c.lMaxNumOnHoldCalls);
    e.maxConference = Unlimited(c.lMaxNumConference);
    return e;
}

TEST_F(LineBridgeKindsTest, VirtualAndExternalLinesReportTheirCapabilitiesAndTheirKindsExtension)
{
    ComPtr<CExternalLine> trunk = AddTrunk();
    ASSERT_TRUE(trunk);
    auto provider = std::make_unique<CKelvoTSPServiceProvider>();
    provider->SetConnector([&] {
        ComPtr<IVirtualPBX> pbx;
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx.PutVoid());
        return pbx;
    });
    auto driver = std::make_unique<Testing::RequestDriver>(*provider);
    ASSERT_EQ(driver->Start(), 0);
    // The trunk is not in the engine's stored list: it comes as the engine's notice of a
    // line made at run time.
    auto* device = dynamic_cast<CKelvoTSPDevice*>(provider->Devices()[0].Get());
    ASSERT_NE(device, nullptr);
    ISwitchboardLine* made[] = {trunk.Get()};
    ASSERT_EQ(device->OnLinesCreated(1, made), Platform::S_OK);

    struct Kind {
        const char16_t* name;
        ISwitchboardPrivateLine* engine;
        const char* extension;
    };
    const Kind kinds[] = {
        {u"Attendant", attendant_.Get(), "{68101C3C-BABB-462A-8607-CE87CD57DCB8}"},
        {u"Trunk", trunk.Get(), "{9E017A38-579B-4886-9D54-2877277C7E8F}"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(Bstr(k.name).Utf8());
        DWORD id = 0xFFFFFFFF;
        for (DWORD i = 0; i < driver->EnumeratedLines() + 1; ++i)
            if (auto line = provider->FindLine(i); line && line->Name() == k.name)
                id = i;
        ASSERT_NE(id, 0xFFFFFFFFu);
        SwitchboardLineCapabilities engineCaps{};
        ASSERT_EQ(k.engine->get_Capabilities(&engineCaps), Platform::S_OK);
        const Expected e = FromEngine(engineCaps);

        std::vector<std::uint8_t> buffer(sizeof(T::LINEDEVCAPS) + 512), abuf(sizeof(T::LINEADDRESSCAPS) + 512);
        auto* caps = reinterpret_cast<T::LINEDEVCAPS*>(buffer.data());
        caps->dwTotalSize = static_cast<DWORD>(buffer.size());
        auto* acaps = reinterpret_cast<T::LINEADDRESSCAPS*>(abuf.data());
        acaps->dwTotalSize = static_cast<DWORD>(abuf.size());
        ASSERT_EQ(provider->lineGetDevCaps(id, caps), 0);
        ASSERT_EQ(provider->lineGetAddressCaps(id, 0, acaps), 0);
        EXPECT_EQ(caps->dwBearerModes, 1u);
        EXPECT_EQ(caps->dwMediaModes, e.mediaModes);
        EXPECT_EQ(caps->dwLineFeatures, e.lineFeatures);
        EXPECT_EQ(caps->dwLineStates & 0xF0, e.lineStates);
        EXPECT_EQ(caps->dwSettableDevStatus & 0x2, e.settable);
        EXPECT_EQ(caps->dwAnswerMode, e.answerMode);
        EXPECT_EQ(caps->dwRingModes, DWORD(engineCaps.lRingPatterns));
        EXPECT_EQ(caps->dwMaxNumActiveCalls, e.maxActive);
        EXPECT_EQ(acaps->dwAddrCapFlags, e.addrCapFlags);
        EXPECT_EQ(acaps->dwForwardModes, e.forwardModes);
        EXPECT_EQ(acaps->dwAddressFeatures, e.addressFeatures);
        EXPECT_EQ(acaps->dwMaxNumActiveCalls, e.maxActive);
        EXPECT_EQ(acaps->dwMaxNumOnHoldCalls, e.maxHeld);
        EXPECT_EQ(acaps->dwMaxNumConference, e.maxConference);
        EXPECT_EQ(acaps->dwMaxNumTransConf, e.maxConference);
        EXPECT_EQ(acaps->dwAvailableMediaModes, e.mediaModes);

        Platform::GUID extension;
        ASSERT_EQ(provider->lineGetExtensionID(id, extension), 0);
        EXPECT_EQ(extension, Platform::MakeGuid(k.extension));
        DWORD version = 0;
        EXPECT_EQ(provider->lineNegotiateExtVersion(id, 0x00010000, 0x00050000, version), 0);
        EXPECT_EQ(version, 0x00030000u);
    }
    driver.reset();
    provider.reset();
}

} // namespace
} // namespace KELvo::ExternalTests
