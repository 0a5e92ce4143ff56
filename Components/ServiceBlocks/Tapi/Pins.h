// SelectPIN: asks the caller for a PIN and returns the index of the accepted PIN entered,
// or the number of PINs when none was. Accepted PINs are held only as their stored digests;
// the entry's digest is compared with them whenever a terminating digit ends it.
#pragma once
#include "Components/ServiceBlocks/Tapi/Players.h"

#include <vector>

namespace KELvo::CallControl {

enum class PinState { Idle, FirstPrompt, WaitFirstDigit, SecondPrompt, Collecting, ErrorPrompt, Finished };
enum class PinEvent { Digit, Timer, Finish, Start, PromptDone, WrongPin, GiveUp, Cleared };

class CSelectPin;
class CSelectPinRun final : public CWorkingObject<CSelectPinRun, CSelectPin, ITAPIDigitSink> {
public:
    explicit CSelectPinRun(CSelectPin* block);
    ~CSelectPinRun() override { life_->Cut(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override;
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    void PromptDone();

private:
    struct Pin {
        std::string digest;
        std::int32_t index;
    };
    void AddPin(const Variant& value);
    void AddPins(IValue* list);
    void ReadParams(Platform::IDispatch* params, Platform::IDispatch* session);
    // The index of the PIN whose digest the entry has, or -1.
    std::int32_t Lookup() const;
    void Deliver(PinEvent event, char digit = 0);
    void DigitHandling(char digit);
    void Play(const Bstr& prompt);
    void PlaySecond(PinState left);
    void StopPrompt(PinEvent event);
    void ArmFirst(PinState left);
    void Finish();
    void Teardown() noexcept;

    WorkItemSource source_;
    std::recursive_mutex machine_;
    PinState state_ = PinState::Idle;
    std::uint32_t transitions_ = 0;
    CallBase call_;
    std::vector<Pin> pins_;
    Bstr first_, second_, error_;
    std::uint32_t firstMs_ = 10000, nextMs_ = 10000;
    std::int32_t maxAttempts_ = 3, silence_ = 0, wrong_ = 0;
    std::string terminators_ = "#", entry_;
    char clearing_ = '*';
    DoneSignal done_;
    DigitTimer timer_;
    Subscription digits_, stop_;
    std::shared_ptr<LifeLine<CSelectPinRun>> life_;
    Playback playback_;
};

class CSelectPin final : public CBlock<CSelectPin, CSelectPinRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"PINs", kRequired, pins);
        std::int32_t source = 0;
        ReadLong(reader, u"MediaSource", kOptional, source);
        mediaSource = static_cast<std::uint16_t>(source) != 0;
        return 1;
    }
    ComPtr<IValue> pins;
    bool mediaSource = false;
};

} // namespace KELvo::CallControl
