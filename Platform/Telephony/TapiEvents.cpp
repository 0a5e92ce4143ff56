// The event objects a telephony object hands its sink: plain values, read by the client.
#include "Platform/Telephony/ClientObjects.h"

namespace Platform::Telephony {

namespace {

// Body of the plain getters. A null destination gives E_POINTER and writes nothing; otherwise the
// stored value is copied out. T and U are deduced apart, so the value only has to be assignable to
// the destination's type.
template <class T, class U>
HRESULT Out(T* out, U value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Body of the getters that hand out an object. By the COM rule the caller gets a reference of its
// own and must release it, while the event keeps the one it holds.
template <class I>
HRESULT OutItf(I** out, const ComPtr<I>& value)
{
    if (!out)
        return E_POINTER;
    *out = value.Get();
    // An event may carry no object, such as a media event without a stream. The getter then
    // succeeds with a null pointer, so a sink must test the pointer and not only the HRESULT.
    if (*out)
        (*out)->AddRef();
    return S_OK;
}

// State and cause are fixed when the event is made. A sink that reads an offering event late still
// finds offering there, even if the call is connected by then; the present state has to be asked
// of the call itself.
class CCallStateEvent final
    : public ComObject<CCallStateEvent, DispatchImpl<ITCallStateEvent>, Via<IDispatch, DispatchImpl<ITCallStateEvent>>> {
public:
    CCallStateEvent(ITCallInfo* call, CALL_STATE state, CALL_STATE_EVENT_CAUSE cause, std::int32_t cb)
        : call_(call), state_(state), cause_(cause), cb_(cb) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    HRESULT get_State(CALL_STATE* out) override { return Out(out, state_); }
    HRESULT get_Cause(CALL_STATE_EVENT_CAUSE* out) override { return Out(out, cause_); }
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, cb_); }

private:
    // Holds the call for as long as the event lives, so a client that keeps the event can still
    // get at its call.
    ComPtr<ITCallInfo> call_;
    CALL_STATE state_;
    CALL_STATE_EVENT_CAUSE cause_;
    std::int32_t cb_;
};

// Introduces a call to the client and says with which privilege: kind_ is owner or monitor. The
// difference shows later, as a monitor's Answer or Disconnect on the call gives TAPI_E_NOTOWNER.
class CCallNotificationEvent final
    : public ComObject<CCallNotificationEvent, DispatchImpl<ITCallNotificationEvent>,
                       Via<IDispatch, DispatchImpl<ITCallNotificationEvent>>> {
public:
    CCallNotificationEvent(ITCallInfo* call, CALL_NOTIFICATION_EVENT kind, std::int32_t cb) : call_(call), kind_(kind), cb_(cb) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    HRESULT get_Event(CALL_NOTIFICATION_EVENT* out) override { return Out(out, kind_); }
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, cb_); }

private:
    ComPtr<ITCallInfo> call_;
    CALL_NOTIFICATION_EVENT kind_;
    // The number the client chose when it registered: a registration made with 42 is told of its
    // calls with 42, which lets one sink tell its registrations apart.
    std::int32_t cb_;
};

// Carries what changed but not the new value. The sink takes the call from get_Call and reads the
// item there, so it may find a value newer than the change that raised the event.
class CCallInfoChangeEvent final
    : public ComObject<CCallInfoChangeEvent, DispatchImpl<ITCallInfoChangeEvent>,
                       Via<IDispatch, DispatchImpl<ITCallInfoChangeEvent>>> {
public:
    CCallInfoChangeEvent(ITCallInfo* call, CALLINFOCHANGE_CAUSE cause, std::int32_t cb) : call_(call), cause_(cause), cb_(cb) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    HRESULT get_Cause(CALLINFOCHANGE_CAUSE* out) override { return Out(out, cause_); }
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, cb_); }

private:
    ComPtr<ITCallInfo> call_;
    CALLINFOCHANGE_CAUSE cause_;
    std::int32_t cb_;
};

class CDigitEvent final
    : public ComObject<CDigitEvent, DispatchImpl<ITDigitDetectionEvent>, Via<IDispatch, DispatchImpl<ITDigitDetectionEvent>>> {
public:
    // Mode, tick and callback value share one type, so the compiler does not notice two of them
    // swapped. Keep the order the same here, in MakeDigitEvent and at its callers.
    CDigitEvent(ITCallInfo* call, std::uint8_t digit, std::int32_t mode, std::int32_t tick, std::int32_t cb)
        : call_(call), digit_(digit), mode_(mode), tick_(tick), cb_(cb) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    // The digit travels as a character code, not as a number: the key 5 arrives as '5', which is
    // 53.
    HRESULT get_Digit(std::uint8_t* out) override { return Out(out, digit_); }
    HRESULT get_DigitMode(std::int32_t* out) override { return Out(out, mode_); }
    HRESULT get_TickCount(std::int32_t* out) override { return Out(out, tick_); }
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, cb_); }

private:
    ComPtr<ITCallInfo> call_;
    std::uint8_t digit_;
    std::int32_t mode_, tick_, cb_;
};

// Raised for the end of a whole generation request, not for each digit of it: "12#" gives one
// event. A termination of 1 means done and 2 means cancelled.
class CDigitGenerationEvent final
    : public ComObject<CDigitGenerationEvent, DispatchImpl<ITDigitGenerationEvent>,
                       Via<IDispatch, DispatchImpl<ITDigitGenerationEvent>>> {
public:
    CDigitGenerationEvent(ITCallInfo* call, std::int32_t termination, std::int32_t tick, std::int32_t cb)
        : call_(call), termination_(termination), tick_(tick), cb_(cb) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    HRESULT get_GenerationTermination(std::int32_t* out) override { return Out(out, termination_); }
    // The provider counts ticks in an unsigned DWORD, but the interface is signed: a count of
    // 4294967295 reads as -1. Convert back to unsigned before comparing or subtracting.
    HRESULT get_TickCount(std::int32_t* out) override { return Out(out, tick_); }
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, cb_); }

private:
    ComPtr<ITCallInfo> call_;
    std::int32_t termination_, tick_, cb_;
};

class CTapiObjectEvent final
    : public ComObject<CTapiObjectEvent, DispatchImpl<ITTAPIObjectEvent>, Via<IDispatch, DispatchImpl<ITTAPIObjectEvent>>> {
public:
    CTapiObjectEvent(ITTAPI* tapi, TAPIOBJECT_EVENT kind, ITAddress* address) : tapi_(tapi), kind_(kind), address_(address) {}
    HRESULT get_TAPIObject(ITTAPI** out) override { return OutItf(out, tapi_); }
    HRESULT get_Event(TAPIOBJECT_EVENT* out) override { return Out(out, kind_); }
    HRESULT get_Address(ITAddress** out) override { return OutItf(out, address_); }
    // Fixed at 0, because the constructor takes no callback value: the event concerns the
    // telephony object and its addresses, not one call registration.
    HRESULT get_CallbackInstance(std::int32_t* out) override { return Out(out, 0); }

private:
    ComPtr<ITTAPI> tapi_;
    TAPIOBJECT_EVENT kind_;
    ComPtr<ITAddress> address_;
};

// Gives the kind of change without the resulting state: after a state change the sink asks the
// address itself through get_State.
class CAddressEvent final
    : public ComObject<CAddressEvent, DispatchImpl<ITAddressEvent>, Via<IDispatch, DispatchImpl<ITAddressEvent>>> {
public:
    CAddressEvent(ITAddress* address, ADDRESS_EVENT kind) : address_(address), kind_(kind) {}
    HRESULT get_Address(ITAddress** out) override { return OutItf(out, address_); }
    HRESULT get_Event(ADDRESS_EVENT* out) override { return Out(out, kind_); }

private:
    ComPtr<ITAddress> address_;
    ADDRESS_EVENT kind_;
};

// The event holds its hub, which matters for the idle event: by then the last call has left, and
// the client can still query the hub and read 0 calls.
class CCallHubEvent final
    : public ComObject<CCallHubEvent, DispatchImpl<ITCallHubEvent>, Via<IDispatch, DispatchImpl<ITCallHubEvent>>> {
public:
    CCallHubEvent(CALLHUB_EVENT kind, ITCallHub* hub, ITCallInfo* call) : kind_(kind), hub_(hub), call_(call) {}
    HRESULT get_Event(CALLHUB_EVENT* out) override { return Out(out, kind_); }
    HRESULT get_CallHub(ITCallHub** out) override { return OutItf(out, hub_); }
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }

private:
    CALLHUB_EVENT kind_;
    ComPtr<ITCallHub> hub_;
    ComPtr<ITCallInfo> call_;
};

class CCallMediaEvent final
    : public ComObject<CCallMediaEvent, DispatchImpl<ITCallMediaEvent>, Via<IDispatch, DispatchImpl<ITCallMediaEvent>>> {
public:
    CCallMediaEvent(ITCallInfo* call, CALL_MEDIA_EVENT kind, HRESULT error, IUnknown* terminal, IUnknown* stream,
                    CALL_MEDIA_EVENT_CAUSE cause)
        : call_(call), kind_(kind), error_(error), terminal_(terminal), stream_(stream), cause_(cause) {}
    HRESULT get_Call(ITCallInfo** out) override { return OutItf(out, call_); }
    HRESULT get_Event(CALL_MEDIA_EVENT* out) override { return Out(out, kind_); }
    // Two results meet here: error_ is the value being reported, while the returned HRESULT only
    // says whether it could be written. A failed stream is thus read with S_OK from the getter.
    HRESULT get_Error(HRESULT* out) override { return Out(out, error_); }
    HRESULT get_Terminal(IUnknown** out) override { return OutItf(out, terminal_); }
    HRESULT get_Stream(IUnknown** out) override { return OutItf(out, stream_); }
    HRESULT get_Cause(CALL_MEDIA_EVENT_CAUSE* out) override { return Out(out, cause_); }

private:
    ComPtr<ITCallInfo> call_;
    CALL_MEDIA_EVENT kind_;
    HRESULT error_;
    // Kept as plain IUnknown, so a client has to query for the terminal or stream interface it
    // wants. Either may be empty.
    ComPtr<IUnknown> terminal_, stream_;
    CALL_MEDIA_EVENT_CAUSE cause_;
};

// Turns a new event object into the IDispatch that a sink receives. The reference gained by the
// query keeps the event alive once the parameter, which held the first one, is destroyed on
// return.
template <class T>
ComPtr<IDispatch> AsDispatch(ComPtr<T> object)
{
    ComPtr<IDispatch> d;
    object->QueryInterface(IID_IDispatch, d.PutVoid());
    return d;
}

} // namespace

// The classes above are local to this file, so these factories are the way to make them. The sink
// gets IDispatch and queries back for the interface that goes with the event kind,
// ITCallStateEvent for TE_CALLSTATE.
ComPtr<IDispatch> MakeCallStateEvent(ITCallInfo* call, CALL_STATE state, CALL_STATE_EVENT_CAUSE cause, std::int32_t cb)
{
    return AsDispatch(CCallStateEvent::Make(call, state, cause, cb));
}
ComPtr<IDispatch> MakeCallNotificationEvent(ITCallInfo* call, CALL_NOTIFICATION_EVENT kind, std::int32_t cb)
{
    return AsDispatch(CCallNotificationEvent::Make(call, kind, cb));
}
ComPtr<IDispatch> MakeCallInfoChangeEvent(ITCallInfo* call, CALLINFOCHANGE_CAUSE cause, std::int32_t cb)
{
    return AsDispatch(CCallInfoChangeEvent::Make(call, cause, cb));
}
ComPtr<IDispatch> MakeDigitEvent(ITCallInfo* call, std::uint8_t digit, std::int32_t mode, std::int32_t tick, std::int32_t cb)
{
    return AsDispatch(CDigitEvent::Make(call, digit, mode, tick, cb));
}
ComPtr<IDispatch> MakeDigitGenerationEvent(ITCallInfo* call, std::int32_t termination, std::int32_t tick, std::int32_t cb)
{
    return AsDispatch(CDigitGenerationEvent::Make(call, termination, tick, cb));
}
ComPtr<IDispatch> MakeTapiObjectEvent(ITTAPI* tapi, TAPIOBJECT_EVENT kind, ITAddress* address)
{
    return AsDispatch(CTapiObjectEvent::Make(tapi, kind, address));
}
ComPtr<IDispatch> MakeAddressEvent(ITAddress* address, ADDRESS_EVENT kind)
{
    return AsDispatch(CAddressEvent::Make(address, kind));
}
// The kind comes first here, ahead of the objects, unlike in the other factories.
ComPtr<IDispatch> MakeCallHubEvent(CALLHUB_EVENT kind, ITCallHub* hub, ITCallInfo* call)
{
    return AsDispatch(CCallHubEvent::Make(kind, hub, call));
}
ComPtr<IDispatch> MakeCallMediaEvent(ITCallInfo* call, CALL_MEDIA_EVENT kind, HRESULT error, IUnknown* terminal,
                                     IUnknown* stream, CALL_MEDIA_EVENT_CAUSE cause)
{
    return AsDispatch(CCallMediaEvent::Make(call, kind, error, terminal, stream, cause));
}

} // namespace Platform::Telephony
