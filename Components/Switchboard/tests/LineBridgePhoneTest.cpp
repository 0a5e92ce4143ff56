// The provider's phone, made through the kit for an engine phone given as its creation
// item (the provider itself reports none): its capabilities and buttons read from the
// engine phone, its subscription while open, and the phone requests written through to
// the engine phone, against a recording phone and the engine's own phone object.
#include "Components/Switchboard/Engine/PhoneObject.h"
#include "Components/Switchboard/LineBridge/PhoneObject.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Platform/Telephony/Device.h"
#include "Testing/SwitchboardScenario/RecordingPhone.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TelephonyRequestDriver.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::LONG;

class LineBridgePhoneTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        scenario_->AddLine(u"A", u"301");
        scenario_->Load();
        scenario_->Pbx().QueryInterface(IID_IVirtualPBX, pbx_.PutVoid());
        provider_ = std::make_unique<CKelvoTSPServiceProvider>();
        provider_->SetConnector([this] { return pbx_; });
        driver_ = std::make_unique<Testing::RequestDriver>(*provider_);
        ASSERT_EQ(driver_->Start(), 0);
        ASSERT_EQ(provider_->Devices().size(), 1u);
        device_ = provider_->Devices()[0];
    }
    void TearDown() override
    {
        driver_.reset();
        device_ = nullptr;
        provider_.reset();
        pbx_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }
    // A phone of the provider presenting the engine phone (none: null).
    T::TspPtr<T::CTSPIPhoneConnection> PhoneFor(ISwitchboardPhone* phone)
    {
        auto made = device_->CreatePhone(phone);
        EXPECT_TRUE(made && dynamic_cast<CKelvoTSPPhone*>(made.Get()));
        return made;
    }
    static ComPtr<Testing::CRecordingPhone> Recording()
    {
        auto phone = Testing::CRecordingPhone::Make();
        phone->SetCapabilities(Capabilities(3));
        phone->SetButtons({
            {SwitchboardPhoneButtonKind_Keypad, SwitchboardPhoneButtonFunction_None, u"1", 0},
            {SwitchboardPhoneButtonKind_CallAppearance, SwitchboardPhoneButtonFunction_CallApperance, u"Линия 1",
             SwitchboardPhoneLampState_Off | SwitchboardPhoneLampState_Steady | SwitchboardPhoneLampState_Flash},
            {SwitchboardPhoneButtonKind_Feature, SwitchboardPhoneButtonFunction_SwapHold, u"Swap",
             SwitchboardPhoneLampState_Wink | SwitchboardPhoneLampState_Flutter | SwitchboardPhoneLampState_BrokenFlutter},
        });
        return phone;
    }
    static SwitchboardPhoneCapabilities Capabilities(std::int32_t buttons)
    {
        SwitchboardPhoneCapabilities caps{};
        caps.HookSwitchCapabilities.lHookSwitches = 7;
        caps.HookSwitchCapabilities.lCanSetVolume = SwitchboardPhoneHookSwitch_Headset;
        caps.HookSwitchCapabilities.lCanSetGain = SwitchboardPhoneHookSwitch_Speaker;
        caps.DisplayCapabilities.lRows = 2;
        caps.DisplayCapabilities.lColumns = 16;
        caps.lRingPatterns = 3;
        caps.lNumButtonLamps = buttons;
        return caps;
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<IVirtualPBX> pbx_;
    std::unique_ptr<CKelvoTSPServiceProvider> provider_;
    std::unique_ptr<Testing::RequestDriver> driver_;
    T::TspPtr<T::CTSPIDevice> device_;
};

TEST_F(LineBridgePhoneTest, APhoneTakesItsCapabilitiesAndButtonsFromTheEnginePhone)
{
    auto recording = Recording();
    auto phone = PhoneFor(recording.Get());
    EXPECT_EQ(phone->Name(), u"Phone0");
    EXPECT_EQ(phone->DeviceId(), 0u);
    EXPECT_EQ(provider_->FindPhone(0).Get(), phone.Get());
    const T::PhoneCaps caps = phone->Caps();
    EXPECT_EQ(caps.dwHookSwitchDevs, 7u);
    EXPECT_EQ(caps.dwVolumeFlags, T::PHONEHOOKSWITCHDEV_HEADSET);
    EXPECT_EQ(caps.dwGainFlags, T::PHONEHOOKSWITCHDEV_SPEAKER);
    EXPECT_EQ(caps.dwDisplayNumRows, 2u);
    EXPECT_EQ(caps.dwDisplayNumColumns, 16u);
    EXPECT_EQ(caps.dwNumRingModes, 3u);
    struct Expected {
        DWORD function, mode, lampModes;
        std::u16string text;
    } expected[] = {
        {T::PHONEBUTTONFUNCTION_NONE, T::PHONEBUTTONMODE_KEYPAD, 0, u"1"},
        {T::PHONEBUTTONFUNCTION_CALLAPP, T::PHONEBUTTONMODE_CALL, 0x02 | 0x04 | 0x10, u"Линия 1"},
        {T::PHONEBUTTONFUNCTION_UNKNOWN, T::PHONEBUTTONMODE_FEATURE, 0x08 | 0x20 | 0x40, u"Swap"},
    };
    const auto buttons = phone->Buttons();
    ASSERT_EQ(buttons.size(), std::size(expected));
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].function, expected[i].function) << i;
        EXPECT_EQ(buttons[i].mode, expected[i].mode) << i;
        EXPECT_EQ(buttons[i].lampModes, expected[i].lampModes) << i;
        EXPECT_EQ(buttons[i].lampState, T::PHONELAMPMODE_UNKNOWN) << i;
        EXPECT_EQ(buttons[i].text, expected[i].text) << i;
    }

    // A phone that claims more buttons than its arrays hold keeps those read before the
    // missing one; one whose capabilities fail has none of them; the engine's own phone
    // answers nothing.
    auto claiming = Recording();
    claiming->SetCapabilities(Capabilities(5));
    auto second = PhoneFor(claiming.Get());
    EXPECT_EQ(second->Name(), u"Phone1");
    EXPECT_EQ(second->Caps().dwNumRingModes, 3u);
    EXPECT_EQ(second->Buttons().size(), 3u);
    auto failing = Recording();
    failing->FailCapabilities(Platform::E_FAIL);
    auto third = PhoneFor(failing.Get());
    EXPECT_EQ(third->Caps().dwHookSwitchDevs, 0u);
    EXPECT_TRUE(third->Buttons().empty());
    auto engine = PhoneFor(CreateSwitchboardPhone().Get());
    EXPECT_EQ(engine->Caps().dwNumRingModes, 0u);
    EXPECT_TRUE(engine->Buttons().empty());
}

TEST_F(LineBridgePhoneTest, AnOpenPhoneIsSubscribedToItsEnginePhoneUntilClosedOrShutDown)
{
    auto recording = Recording();
    auto phone = PhoneFor(recording.Get());
    auto bare = PhoneFor(nullptr);
    auto engine = PhoneFor(CreateSwitchboardPhone().Get());
    EXPECT_EQ(recording->Subscribers(), 0u);
    EXPECT_EQ(driver_->OpenPhone(phone->DeviceId()), 0);
    EXPECT_TRUE(phone->IsOpen());
    EXPECT_EQ(recording->Subscribers(), 1u);
    EXPECT_EQ(driver_->ClosePhone(phone->DeviceId()), 0);
    EXPECT_FALSE(phone->IsOpen());
    EXPECT_EQ(recording->Subscribers(), 0u);
    // A phone without an engine phone has nothing to subscribe to; the engine's phone has a
    // working point.
    for (DWORD id : {bare->DeviceId(), engine->DeviceId()}) {
        EXPECT_EQ(driver_->OpenPhone(id), 0) << id;
        EXPECT_EQ(driver_->ClosePhone(id), 0) << id;
    }
    EXPECT_EQ(driver_->OpenPhone(42), static_cast<LONG>(T::PHONEERR_BADDEVICEID));

    // The sink answers the phone's event interface only; its events change nothing.
    ComPtr<ISwitchboardPhoneEventNotification> sink;
    ASSERT_EQ(static_cast<CKelvoTSPPhone*>(phone.Get())->QueryInterface(IID_ISwitchboardPhoneEventNotification,
                                                                         sink.PutVoid()),
              Platform::S_OK);
    ComPtr<ISwitchboardLinePrivateEventNotification> other;
    EXPECT_EQ(sink->QueryInterface(IID_ISwitchboardLinePrivateEventNotification, other.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(sink->OnHookSwitch(SwitchboardPhoneHookSwitch_Handset, SwitchboardPhoneHookSwitchState_OffHook), Platform::S_OK);
    EXPECT_EQ(sink->OnButtonDown(1), Platform::S_OK);
    EXPECT_EQ(sink->OnButtonUp(1), Platform::S_OK);
    sink = nullptr;

    // Shutting the provider down closes a phone still open, ending its subscription.
    EXPECT_EQ(driver_->OpenPhone(phone->DeviceId()), 0);
    EXPECT_EQ(recording->Subscribers(), 1u);
    driver_->Stop();
    EXPECT_EQ(recording->Subscribers(), 0u);
    EXPECT_FALSE(phone->IsOpen());
}

TEST_F(LineBridgePhoneTest, PhoneRequestsBecomeWritesOnTheEnginePhone)
{
    struct Case {
        const char* name;
        DWORD type;
        T::RequestData data;
        const char* written;
    } cases[] = {
        {"display, row and column unused", T::REQUEST_SETDISPLAY, {.display = u"Hello Мир", .param1 = 1, .param2 = 5},
         "Display Hello Мир"},
        {"gain of the headset", T::REQUEST_SETHOOKSWITCHGAIN, {.param1 = T::PHONEHOOKSWITCHDEV_HEADSET, .param2 = 300},
         "Gain 2 300"},
        {"gain of two devices: the handset", T::REQUEST_SETHOOKSWITCHGAIN,
         {.param1 = T::PHONEHOOKSWITCHDEV_HEADSET | T::PHONEHOOKSWITCHDEV_SPEAKER, .param2 = 7}, "Gain 1 7"},
        {"hook switch of the speaker", T::REQUEST_SETHOOKSWITCH,
         {.param1 = T::PHONEHOOKSWITCHDEV_SPEAKER, .param2 = T::PHONEHOOKSWITCHMODE_MICSPEAKER}, "HookSwitchState 4 8"},
        {"unknown hook-switch mode: off-hook", T::REQUEST_SETHOOKSWITCH,
         {.param1 = T::PHONEHOOKSWITCHDEV_HANDSET, .param2 = T::PHONEHOOKSWITCHMODE_UNKNOWN}, "HookSwitchState 1 14"},
        {"steady lamp", T::REQUEST_SETLAMP, {.param1 = 3, .param2 = T::PHONELAMPMODE_STEADY}, "LampState 3 32"},
        {"unknown lamp mode: the dummy state", T::REQUEST_SETLAMP, {.param1 = 5, .param2 = T::PHONELAMPMODE_UNKNOWN},
         "LampState 5 0"},
        {"ring", T::REQUEST_SETRING, {.param1 = 2, .param2 = 50}, "Ring 2 50"},
        {"volume of the speaker", T::REQUEST_SETHOOKSWITCHVOL, {.param1 = T::PHONEHOOKSWITCHDEV_SPEAKER, .param2 = 100},
         "Volume 4 100"},
    };
    auto recording = Recording();
    const DWORD id = PhoneFor(recording.Get())->DeviceId();
    const DWORD bare = PhoneFor(nullptr)->DeviceId();
    const DWORD engine = PhoneFor(CreateSwitchboardPhone().Get())->DeviceId();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = recording->Journal().size();
        EXPECT_EQ(driver_->WaitCompletion(driver_->SubmitPhone(id, c.type, c.data)), 0);
        const auto journal = recording->Journal();
        ASSERT_EQ(journal.size(), before + 1);
        EXPECT_EQ(journal.back(), c.written);
        // Without an engine phone nothing is written; the engine's phone refuses every write
        // (E_NOTIMPL), which completes as the mapped failure.
        EXPECT_EQ(driver_->WaitCompletion(driver_->SubmitPhone(bare, c.type, c.data)),
                  static_cast<LONG>(T::PHONEERR_OPERATIONFAILED));
        EXPECT_EQ(driver_->WaitCompletion(driver_->SubmitPhone(engine, c.type, c.data)),
                  static_cast<LONG>(T::LINEERR_OPERATIONFAILED));
    }

    // An engine error is mapped; a phone request type without a handler fails as phones do.
    recording->FailWrites(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
    EXPECT_EQ(driver_->WaitCompletion(driver_->SubmitPhone(id, T::REQUEST_SETRING, {.param1 = 1})),
              static_cast<LONG>(T::LINEERR_OPERATIONUNAVAIL));
    const auto written = recording->Journal().size();
    EXPECT_EQ(driver_->WaitCompletion(driver_->SubmitPhone(id, T::REQUEST_SETBUTTONINFO, {.param1 = 1})),
              static_cast<LONG>(T::PHONEERR_OPERATIONFAILED));
    EXPECT_EQ(recording->Journal().size(), written);
    EXPECT_EQ(driver_->SubmitPhone(42, T::REQUEST_SETRING), static_cast<LONG>(T::PHONEERR_INVALPHONEHANDLE));
}

} // namespace
