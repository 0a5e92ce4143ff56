// The blocks that work on the call's digits without prompts: PlayDigits sends a digit
// string and waits until it has gone, MonitorDigits switches the digit buffer and the
// call's detection, WaitForDTMF waits for one digit and tells whether it was a wanted one.
#pragma once
#include "Components/ServiceBlocks/Tapi/Players.h"

namespace KELvo::CallControl {

class CPlayDigits;
class CPlayDigitsRun final : public CWorkingObject<CPlayDigitsRun, CPlayDigits, Tel::ITTAPIEventNotification> {
public:
    explicit CPlayDigitsRun(CPlayDigits* block) : CWorkingObject(block) {}
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    // The end of a digit generation the context reports ends the wait.
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch*) override;
    // The stop cancels a generation under way on a connected call.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool sent_ = false, stopped_ = false;
    ComPtr<Tel::ITCallInfo> call_;
};
class CPlayDigits final : public CBlock<CPlayDigits, CPlayDigitsRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadBool(reader, u"DTMF", kRequired, dtmf);
        return 1;
    }
    std::uint8_t dtmf = 0;
};

class CMonitorDigits;
class CMonitorDigitsRun final : public CWorkingObject<CMonitorDigitsRun, CMonitorDigits> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CMonitorDigits final : public CBlock<CMonitorDigits, CMonitorDigitsRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadBool(reader, u"Enable", kRequired, enable);
        return 1;
    }
    std::uint8_t enable = 0;
};
// The detection mode MonitorDigits switches to for a "LineDigitMode".
std::int32_t NormalDigitMode(std::int32_t mode);

class CWaitForDTMF;
class CWaitForDTMFRun final : public CWorkingObject<CWaitForDTMFRun, CWaitForDTMF, ITAPIDigitSink> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override;
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

private:
    std::mutex lock_;
    DoneSignal done_;
    bool isDone_ = false;
    char digit_ = 0;
    std::string mask_;
};
class CWaitForDTMF final : public CPlainBlock<CWaitForDTMF, CWaitForDTMFRun> {};

} // namespace KELvo::CallControl
