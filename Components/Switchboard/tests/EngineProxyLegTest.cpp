// The stub line's leg over a trunk: a terminal dialling in is an incoming trunk call whose
// attendant address is the stub line's. The stub answers it, the trunk channel becomes the
// proxy line's handset and the proxy goes off hook as if its handset were lifted; the flash
// sequence typed on the leg flashes the proxy; the far end's hang-up puts it back on hook.
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Components/Switchboard/tests/EngineProxyTest.h"

namespace KELvo::ExternalTests {
namespace {

class EngineProxyLegTest : public ExternalLineTest {
protected:
    void TearDown() override
    {
        proxyEvents_->Unsubscribe();
        pair_.Unload();
        ExternalLineTest::TearDown();
    }

    Testing::Proxy::ProxyStubPair pair_;
    ComPtr<CServiceStandIn> proxyEvents_ = CServiceStandIn::Make();
};

TEST_F(EngineProxyLegTest, ATerminalDiallingInLiftsTheProxyHandsetFlashesItAndHangsItUp)
{
    SetEngineSetting("ExternalAutoAnswer", 0);
    ASSERT_NO_FATAL_FAILURE(Testing::Proxy::MakeProxyStubPair(*scenario_, u"501", u"601", pair_));
    TrunkSettings settings;
    settings.attendant = u"601";
    ComPtr<CExternalLine> trunk = AddTrunk(settings);
    ASSERT_TRUE(trunk);
    proxyEvents_->Subscribe(pair_.proxy.Get());
    // The dial assistant: the proxy's off-hook and a flash with nothing to go back to call it.
    scenario_->Translator().Route(u"800", ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(attendant_.Get())));
    const std::int32_t legs = ReadCounter(EngineCounter::ConnectedStubLegs);
    const std::int32_t flashes = ReadCounter(EngineCounter::HookFlashes);

    ASSERT_EQ(trunkControl_->OfferCallOnRequest(1, u"5551234", u"Alice", u"123", u"Sales"), Platform::S_OK);
    ASSERT_TRUE(TrunkAsked("Answer 1")) << "the stub answers the terminal's call";
    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_CONNECTED), Platform::S_OK);
    ASSERT_TRUE(Told(*proxyEvents_, "public OnIsBusyChanged 1")) << "the leg's answer is the proxy's off-hook";
    ASSERT_TRUE(Testing::Proxy::SettleLine(*pair_.proxy));
    EXPECT_EQ(pair_.proxy->Hook(), HookState::OffHook);
    ASSERT_TRUE(pair_.stub->StubCall());
    EXPECT_EQ(ReadCounter(EngineCounter::ConnectedStubLegs), legs + 1);
    ASSERT_TRUE(Told(*attendantService_, "OnCallCreated ")) << "the off-hook from idle calls the dial assistant";

    // "##" on the leg: the proxy line's hook flash drops the assistant's call still in
    // progress and calls the assistant again.
    attendantService_->Clear();
    // The leg's detector is selected by steps of the stub line and the provider: both settle.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(scenario_->ProviderControl().WaitForEvents());
        ASSERT_TRUE(Testing::Proxy::SettleLine(*pair_.stub));
    }
    ASSERT_TRUE(scenario_->TypeDigits("##"));
    ASSERT_TRUE(Told(*attendantService_, "OnCallCreated "));
    EXPECT_EQ(ReadCounter(EngineCounter::HookFlashes), flashes + 1);

    // The far end hangs up: the leg ends and the proxy goes on hook.
    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_DISCONNECTED), Platform::S_OK);
    ASSERT_TRUE(Told(*proxyEvents_, "public OnIsBusyChanged 0"));
    ASSERT_TRUE(Testing::Proxy::SettleLine(*pair_.proxy));
    EXPECT_EQ(pair_.proxy->Hook(), HookState::OnHook);
    EXPECT_EQ(ReadCounter(EngineCounter::ConnectedStubLegs), legs);
    ASSERT_EQ(trunkControl_->RaiseChannelState(1, CCR_STATE_IDLE), Platform::S_OK);
}

} // namespace
} // namespace KELvo::ExternalTests
