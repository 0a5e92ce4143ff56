// An engine phone as a test sets it up: the capabilities and button arrays the test gives,
// every write and ring kept as a line of text in the order it came ("Display text",
// "Gain 2 300", "HookSwitchState 1 14", "LampState 3 32", "Ring 2 50", "Volume 4 100"), a
// failure the test chooses for every write, and the event point a provider subscribes to.
//
//   auto phone = Testing::CRecordingPhone::Make();
//   phone->SetButtons({{KELvo::SwitchboardPhoneButtonKind_Feature, ..., u"Hold", 0x20}});
//   ... a request on the provider's phone ...
//   EXPECT_EQ(phone->Journal(), (std::vector<std::string>{"LampState 3 32"}));
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <mutex>
#include <string>
#include <vector>

namespace Testing {

// The setters, the journal and the phone's methods share their state under lock_. Writing methods
// take the lock and then call Write, which journals the entry and picks the result; the button
// getters leave the locking to Array. Apart from the display text, written values are not kept for
// reading back: the ring, volume, gain, lamp and hook getters answer fixed values, so a test
// checks writes through Journal.
class CRecordingPhone final
    : public Platform::ComObject<CRecordingPhone, Platform::DispatchImpl<KELvo::ISwitchboardPhone>,
                                 Platform::Via<Platform::IDispatch, KELvo::ISwitchboardPhone>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    using HRESULT = Platform::HRESULT;
    static constexpr bool aggregatable = false;

    // One entry feeds all four button arrays, so the same index in the kinds, functions, texts and
    // lamp states describes the same button.
    struct Button {
        KELvo::SwitchboardPhoneButtonKind kind;
        KELvo::SwitchboardPhoneButtonFunction function;
        std::u16string text;
        std::int32_t lampStates; // SwitchboardPhoneLampState bits
    };

    // The container base is constructed before the members, so the point can be added here and
    // kept as a reference.
    CRecordingPhone() : point_(AddConnectionPoint(KELvo::IID_ISwitchboardPhoneEventNotification)) {}

    // What Capabilities answers; lNumButtonLamps is the test's, not the buttons' count, so
    // that a phone can claim more buttons than its arrays hold.
    void SetCapabilities(const KELvo::SwitchboardPhoneCapabilities& caps)
    {
        std::lock_guard g(lock_);
        caps_ = caps;
    }
    void SetButtons(std::vector<Button> buttons)
    {
        // Replaces the whole list. Arrays handed out earlier keep their contents, because each
        // getter call builds a new one.
        std::lock_guard g(lock_);
        buttons_ = std::move(buttons);
    }
    // Every write and ring answers hr from now on (after it is journalled).
    void FailWrites(HRESULT hr)
    {
        std::lock_guard g(lock_);
        // Passing S_OK makes writes succeed again. Getters do not look at this value.
        failure_ = hr;
    }
    // Reading the capabilities answers hr from now on.
    void FailCapabilities(HRESULT hr)
    {
        std::lock_guard g(lock_);
        capsFailure_ = hr;
    }
    std::vector<std::string> Journal()
    {
        std::lock_guard g(lock_);
        // A copy of everything since the phone was made; reading does not clear it, so a second
        // call repeats the earlier entries.
        return journal_;
    }
    // Goes without lock_, as it touches point_ and none of the fields the mutex guards.
    std::size_t Subscribers() const { return point_.Sinks().size(); }

    HRESULT get_Info(Platform::Bstr* pVal) override
    {
        *pVal = Platform::Bstr(u"Recording phone");
        return Platform::S_OK;
    }
    HRESULT get_Capabilities(KELvo::SwitchboardPhoneCapabilities* pVal) override
    {
        std::lock_guard g(lock_);
        *pVal = caps_;
        // The structure is filled in even when a failure is set, so a caller has to look at the
        // result to notice it.
        return capsFailure_;
    }
    HRESULT get_Display(Platform::Bstr* pVal) override
    {
        std::lock_guard g(lock_);
        *pVal = display_;
        return Platform::S_OK;
    }
    HRESULT put_Display(const Platform::Bstr& text) override
    {
        std::lock_guard g(lock_);
        // Stored before the result is chosen: after FailWrites(E_FAIL), writing "A" returns
        // E_FAIL, yet get_Display then gives "A".
        display_ = text;
        return Write("Display " + text.Utf8());
    }
    HRESULT Ring(std::int32_t pattern, std::int32_t volume) override
    {
        std::lock_guard g(lock_);
        // Pattern comes first, then volume: Ring(2, 50) is kept as "Ring 2 50". Neither number
        // changes what get_RingPattern and get_RingVolume answer.
        return Write("Ring " + std::to_string(pattern) + " " + std::to_string(volume));
    }
    HRESULT get_RingPattern(std::int32_t* pVal) override { *pVal = 0; return Platform::S_OK; }
    HRESULT get_RingVolume(std::int32_t* pVal) override { *pVal = 0; return Platform::S_OK; }
    HRESULT get_ButtonKinds(Platform::Variant* pVal) override
    {
        // No lock is taken here because Array takes it; std::mutex is not recursive, so locking in
        // both places would hang.
        return Array(pVal, Platform::VT_I4, [](const Button& b) { return Platform::Variant(static_cast<std::int32_t>(b.kind)); });
    }
    HRESULT get_ButtonFunctions(Platform::Variant* pVal) override
    {
        return Array(pVal, Platform::VT_I4,
                     [](const Button& b) { return Platform::Variant(static_cast<std::int32_t>(b.function)); });
    }
    HRESULT get_ButtonTexts(Platform::Variant* pVal) override
    {
        return Array(pVal, Platform::VT_BSTR, [](const Button& b) { return Platform::Variant(Platform::Bstr(b.text)); });
    }
    HRESULT get_ButtonState(std::int32_t, Platform::VARIANT_BOOL* pVal) override
    {
        *pVal = Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT get_SupportedLampStates(Platform::Variant* pVal) override
    {
        // The bits go out as one plain number for each button, so 0x20 reads as 32.
        return Array(pVal, Platform::VT_I4, [](const Button& b) { return Platform::Variant(b.lampStates); });
    }
    HRESULT get_LampState(std::int32_t, KELvo::SwitchboardPhoneLampState* pVal) override
    {
        *pVal = KELvo::SwitchboardPhoneLampState_Dummy;
        return Platform::S_OK;
    }
    HRESULT put_LampState(std::int32_t lamp, KELvo::SwitchboardPhoneLampState state) override
    {
        std::lock_guard g(lock_);
        // The lamp index is not checked against buttons_, so a write to lamp 9 of a phone with two
        // buttons is journalled like any other. The state is written as its numeric value.
        return Write("LampState " + std::to_string(lamp) + " " + std::to_string(static_cast<int>(state)));
    }
    HRESULT get_Volume(KELvo::SwitchboardPhoneHookSwitch, std::int32_t* pVal) override { *pVal = 0; return Platform::S_OK; }
    HRESULT put_Volume(KELvo::SwitchboardPhoneHookSwitch hook, std::int32_t volume) override
    {
        std::lock_guard g(lock_);
        // The hook switch's number precedes the level, so a volume of 100 on hook switch 4 reads
        // "Volume 4 100".
        return Write("Volume " + std::to_string(static_cast<int>(hook)) + " " + std::to_string(volume));
    }
    HRESULT get_Gain(KELvo::SwitchboardPhoneHookSwitch, std::int32_t* pVal) override { *pVal = 0; return Platform::S_OK; }
    HRESULT put_Gain(KELvo::SwitchboardPhoneHookSwitch hook, std::int32_t gain) override
    {
        std::lock_guard g(lock_);
        return Write("Gain " + std::to_string(static_cast<int>(hook)) + " " + std::to_string(gain));
    }
    HRESULT get_HookSwitchState(KELvo::SwitchboardPhoneHookSwitch, KELvo::SwitchboardPhoneHookSwitchState* pVal) override
    {
        *pVal = KELvo::SwitchboardPhoneHookSwitchState_OnHook;
        return Platform::S_OK;
    }
    HRESULT put_HookSwitchState(KELvo::SwitchboardPhoneHookSwitch hook, KELvo::SwitchboardPhoneHookSwitchState state) override
    {
        std::lock_guard g(lock_);
        return Write("HookSwitchState " + std::to_string(static_cast<int>(hook)) + " " +
                     std::to_string(static_cast<int>(state)));
    }

private:
    // The caller must hold lock_. The entry is added before the failure is returned, so a refused
    // write still shows in the journal at its place in the order.
    HRESULT Write(std::string entry)
    {
        journal_.push_back(std::move(entry));
        return failure_;
    }
    // Builds one array with an element for each button, using of to pick the field. The caller
    // must not hold lock_, and of runs under it, so of must not call a method that locks.
    template <class Of>
    HRESULT Array(Platform::Variant* out, Platform::VARTYPE vt, Of of)
    {
        std::lock_guard g(lock_);
        // Sized by the buttons themselves, not by the count in caps_. Without buttons the array
        // has no elements and the call still succeeds.
        Platform::SafeArray array(vt, static_cast<Platform::ULONG>(buttons_.size()));
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            array.Put({static_cast<Platform::LONG>(i)}, of(buttons_[i]));
        *out = Platform::Variant::FromArray(std::move(array));
        return Platform::S_OK;
    }

    Platform::ConnectionPoint& point_;
    std::mutex lock_;
    KELvo::SwitchboardPhoneCapabilities caps_{};
    std::vector<Button> buttons_;
    Platform::Bstr display_;
    HRESULT failure_ = Platform::S_OK;
    HRESULT capsFailure_ = Platform::S_OK;
    std::vector<std::string> journal_;
};

} // namespace Testing
