// Record: what the caller says on the session's call, into a WAV file. The block selects a
// stream recorder on the call's switchboard call, takes the 16-bit linear audio back in a
// ring of six buffers through the recorder's low-level filter, and writes the file in the
// chosen telephone format itself. A digit, the time limit, the session's stop or the
// call's media going for good end the recording; media that goes away and comes back
// pauses it into the same file.
#pragma once
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"

#include <mutex>
#include <string>

namespace KELvo::CallControl {

// The class of the stream recorder, as the switchboard call selects resources.
inline constexpr char16_t kStreamRecorderClass[] = u"{1BB14333-E972-459C-8616-D1DD6A8BDE28}";
// How long the switchboard may take to select the recorder, in milliseconds.
inline constexpr std::int32_t kRecorderSelectionTimeout = 60000;
// Six buffers of 150 ms of 16-bit audio at 8 kHz.
inline constexpr std::size_t kRecordBuffers = 6;
inline constexpr std::uint32_t kRecordBufferBytes = 2400;

class CRecord;
class CRecordRun final : public CWorkingObject<CRecordRun, CRecord, ITAPIDigitSink> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override;
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

    // What the run waits on and the recorder's callbacks signal.
    struct Signals;

private:
    std::mutex lock_; // the run's digits, flags and done signal
    std::shared_ptr<Signals> signals_;
    std::string collected_, saveDigits_, terminatingDigits_;
    bool stoppedByDigit_ = false;
};
class CRecord final : public CBlock<CRecord, CRecordRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        mediaSource = 0;
        std::int32_t read = 0;
        ReadLong(reader, u"MediaSource", kOptional, read);
        mediaSource = static_cast<std::uint16_t>(read);
        return 1;
    }
    std::uint16_t mediaSource = 0;
};

} // namespace KELvo::CallControl
