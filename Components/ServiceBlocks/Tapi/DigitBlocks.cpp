#include "Components/ServiceBlocks/Tapi/DigitBlocks.h"

namespace KELvo::CallControl {

namespace {

constexpr Tel::TAPI_EVENT kGenerateEvent = static_cast<Tel::TAPI_EVENT>(0x10000);

ComPtr<Tel::ITLegacyCallMediaControl> MediaOf(Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITLegacyCallMediaControl> media;
    Check(call->QueryInterface(Tel::ITLegacyCallMediaControl::iid, media.PutVoid()));
    return media;
}

} // namespace

HRESULT CPlayDigitsRun::Event(Tel::TAPI_EVENT type, Platform::IDispatch*)
{
    if (type == kGenerateEvent) {
        {
            std::lock_guard guard(lock_);
            sent_ = true;
        }
        changed_.notify_all();
    }
    return Platform::S_OK;
}

HRESULT CPlayDigitsRun::OnEvent(Platform::VARIANT_BOOL)
{
    return Platform::ComBoundary([&] {
        ComPtr<Tel::ITCallInfo> call;
        {
            std::lock_guard guard(lock_);
            stopped_ = true;
            call = call_;
        }
        changed_.notify_all();
        Tel::CALL_STATE state = Tel::CS_IDLE;
        if (call) {
            Check(call->get_CallState(&state));
            if (state == Tel::CS_CONNECTED) Check(MediaOf(call.Get())->GenerateDigits(Bstr(), 2));
        }
        return Platform::S_OK;
    });
}

std::int32_t CPlayDigitsRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    {
        std::lock_guard guard(lock_);
        sent_ = stopped_ = false;
    }
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    Variant digits;
    Check(FetchParam(params, u"Digits", digits));
    if (digits.Type() != Platform::VT_BSTR) return Platform::E_INVALIDARG;
    Subscription stopped, events;
    stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    events.Advise(context.Get(), Tel::ITTAPIEventNotification::iid, static_cast<Tel::ITTAPIEventNotification*>(this));
    ComPtr<Tel::ITCallInfo> call = CurrentCall(context.Get());
    {
        std::lock_guard guard(lock_);
        call_ = call;
    }
    Check(MediaOf(call.Get())->GenerateDigits(digits.Str(), TheBlock().dtmf ? 2 : 1));
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return sent_ || stopped_; });
    return 0;
}

std::int32_t NormalDigitMode(std::int32_t mode)
{
    if (mode <= 0 || mode == 6 || mode >= 8) return 2;
    return mode;
}

std::int32_t CMonitorDigitsRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    const bool enable = TheBlock().enable != 0;
    Check(context->put_IsDigitsBufferEnabled(enable ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE));
    std::int32_t mode = 0;
    if (enable) {
        Check(ReadInt32Param(params, u"LineDigitMode", mode));
        mode = NormalDigitMode(mode);
    }
    Check(MediaOf(CurrentCall(context.Get()).Get())->DetectDigits(mode));
    Check(context->put_DetectDigitsMode(mode));
    return 0;
}

HRESULT CWaitForDTMFRun::OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    std::lock_guard guard(lock_);
    if (handled) *handled = Platform::VARIANT_FALSE;
    if (isDone_) return Platform::S_OK;
    digit_ = static_cast<char>(digit);
    if (mask_.find(digit_) != std::string::npos && handled) *handled = Platform::VARIANT_TRUE;
    isDone_ = true;
    done_.Set();
    return Platform::S_OK;
}

HRESULT CWaitForDTMFRun::OnEvent(Platform::VARIANT_BOOL)
{
    std::lock_guard guard(lock_);
    isDone_ = true;
    done_.Set();
    return Platform::S_OK;
}

std::int32_t CWaitForDTMFRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    done_.Reset();
    {
        std::lock_guard guard(lock_);
        isDone_ = false;
        digit_ = 0;
    }
    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    std::int32_t timeout = 0;
    Check(ReadInt32Param(params, u"Timeout", timeout));
    Bstr mask;
    Check(ReadWideParam(params, u"Mask", mask));
    {
        std::lock_guard guard(lock_);
        mask_ = mask.Utf8();
    }
    {
        Subscription stopped, digits;
        stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
        digits.Advise(context.Get(), ITAPIDigitSink::iid, static_cast<ITAPIDigitSink*>(this));
        // A negative time-out waits without limit.
        if (timeout < 0) done_.Wait();
        else if (timeout > 0) done_.WaitFor(static_cast<std::uint32_t>(timeout) * 1000u);
    }
    std::lock_guard guard(lock_);
    if (digit_ != 0) return mask_.find(digit_) != std::string::npos ? 0 : 1;
    return isDone_ ? 1 : 2;
}

} // namespace KELvo::CallControl
