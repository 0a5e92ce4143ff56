// The call-control blocks: blocks that act on the call of the session running them
// through the session's telephony context. Most of them request a change of the call
// (answer, drop, hold, transfer) and then sleep until a call-state event tells how it went
// or the session is stopped; the wait is the framework's CallStateWait on the module's
// clock.
#pragma once
#include "Components/ServiceBlocks/CallControl.h"

#include <memory>

namespace KELvo::CallControl {

using namespace KELvo::ServiceBlocks;

constexpr char kEventSource[] = "TAPI Service Blocks";
constexpr char16_t kEventSource16[] = u"TAPI Service Blocks";
// Park's refusal of a call it cannot park, with the module's text.
constexpr HRESULT kParkInvalidCallState = static_cast<HRESULT>(0xC0040400);

// What a block's call-state sink does with one reported state.
enum class Wake { Ignore, Store, SignalOnly };

// The working object of a block that waits for its call's state. Impl gives
//     Wake WakeOn(Tel::CALL_STATE)
// and runs with Begin (the wait reset, the context and its current call taken, the sink
// advised for the run) and WaitForCall.
template <class Impl, class Block>
class CCallStateWorking : public CWorkingObject<Impl, Block, Tel::ITTAPIEventNotification> {
public:
    explicit CCallStateWorking(Block* block)
        : CWorkingObject<Impl, Block, Tel::ITTAPIEventNotification>(block), wait_(std::make_shared<CallStateWait>()),
          waker_(CEventWaker::Make(wait_))
    {
    }

    // Every call-state event the context delivers counts, whichever call it is about.
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override
    {
        return Platform::ComBoundary([&] {
            Tel::CALL_STATE state = Tel::CS_IDLE;
            if (!StateOfEvent(type, event, state)) return Platform::S_OK;
            switch (static_cast<Impl*>(this)->WakeOn(state)) {
            case Wake::Store: wait_->SignalState(state); break;
            case Wake::SignalOnly: wait_->SignalWithoutState(); break;
            case Wake::Ignore: break;
            }
            return Platform::S_OK;
        });
    }

protected:
    // What one run holds; the subscriptions end with it.
    struct RunState {
        ComPtr<ITAPIContext> context;
        ComPtr<Tel::ITCallInfo> call;
        Subscription events, stop;
    };

    Tel::CALL_STATE Begin(Platform::IDispatch* session, RunState& run)
    {
        wait_->Reset();
        run.context = GetTAPIContext(session);
        run.call = CurrentCall(run.context.Get());
        run.events.Advise(run.context.Get(), Tel::ITTAPIEventNotification::iid,
                          static_cast<Tel::ITTAPIEventNotification*>(this));
        Tel::CALL_STATE state = Tel::CS_IDLE;
        Check(run.call->get_CallState(&state));
        return state;
    }

    static ComPtr<Tel::ITBasicCallControl> Control(Tel::ITCallInfo* call)
    {
        ComPtr<Tel::ITBasicCallControl> control;
        Check(call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid()));
        return control;
    }

    // Sleeps until the sink or the stop event signals, or the time (milliseconds) is out.
    CallStateWait::Woken WaitForCall(IEventObject* stop, RunState& run, std::uint32_t milliseconds = 0xFFFFFFFFu)
    {
        run.stop.Advise(stop, IEventObjectNotification::iid, waker_.Get());
        return wait_->Wait(milliseconds);
    }

    Tel::CALL_STATE LastState() const { return wait_->LastState(); }

private:
    std::shared_ptr<CallStateWait> wait_;
    ComPtr<CEventWaker> waker_;
};

// A block that reads nothing at Load and reports register flags 1.
template <class Impl, class Working>
class CPlainBlock : public CBlock<Impl, Working> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

// Answer, Disconnect, Hold, Unhold, ProtectCall.
class CAnswer;
class CAnswerRun final : public CCallStateWorking<CAnswerRun, CAnswer> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s)
    {
        return s == Tel::CS_CONNECTED || s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore;
    }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop);
};
class CAnswer final : public CPlainBlock<CAnswer, CAnswerRun> {};

class CDisconnect;
class CDisconnectRun final : public CCallStateWorking<CDisconnectRun, CDisconnect> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s) { return s == Tel::CS_DISCONNECTED ? Wake::SignalOnly : Wake::Ignore; }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop);
};
class CDisconnect final : public CPlainBlock<CDisconnect, CDisconnectRun> {};

class CHold;
class CHoldRun final : public CCallStateWorking<CHoldRun, CHold> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s)
    {
        return s == Tel::CS_HOLD || s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore;
    }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CHold final : public CPlainBlock<CHold, CHoldRun> {};

class CUnhold;
class CUnholdRun final : public CCallStateWorking<CUnholdRun, CUnhold> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s)
    {
        return s == Tel::CS_CONNECTED || s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore;
    }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop);
};
class CUnhold final : public CPlainBlock<CUnhold, CUnholdRun> {};

class CProtectCall;
class CProtectCallRun final : public CWorkingObject<CProtectCallRun, CProtectCall> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject*);
};
class CProtectCall final : public CBlock<CProtectCall, CProtectCallRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadBool(reader, u"DropCall", kRequired, dropCall);
        return 1;
    }
    std::uint8_t dropCall = 0;
};

// WaitAnswer, WaitConnect (offered calls wait too), WaitForState.
template <bool OfferedWaits>
class CWaitConnected;
template <bool OfferedWaits>
class CWaitConnectedRun final : public CCallStateWorking<CWaitConnectedRun<OfferedWaits>, CWaitConnected<OfferedWaits>> {
public:
    using CCallStateWorking<CWaitConnectedRun<OfferedWaits>, CWaitConnected<OfferedWaits>>::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s)
    {
        return s == Tel::CS_CONNECTED || s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore;
    }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop);
};
template <bool OfferedWaits>
class CWaitConnected final : public CPlainBlock<CWaitConnected<OfferedWaits>, CWaitConnectedRun<OfferedWaits>> {};
using CWaitAnswer = CWaitConnected<false>;
using CWaitConnect = CWaitConnected<true>;

class CWaitForState;
class CWaitForStateRun final : public CCallStateWorking<CWaitForStateRun, CWaitForState> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s);
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CWaitForState final : public CBlock<CWaitForState, CWaitForStateRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        std::int32_t read = 0;
        ReadLong(reader, u"States", kRequired, read);
        states = static_cast<std::uint32_t>(read);
        return 1;
    }
    std::uint32_t states = 0;
};

// BlindTransfer.
class CBlindTransfer;
class CBlindTransferRun final : public CWorkingObject<CBlindTransferRun, CBlindTransfer> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CBlindTransfer final : public CPlainBlock<CBlindTransfer, CBlindTransferRun> {};

// GetPartyCall, GetCallInfo.
class CGetPartyCall;
class CGetPartyCallRun final : public CWorkingObject<CGetPartyCallRun, CGetPartyCall> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CGetPartyCall final : public CPlainBlock<CGetPartyCall, CGetPartyCallRun> {};

class CGetCallInfo;
class CGetCallInfoRun final : public CWorkingObject<CGetCallInfoRun, CGetCallInfo> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CGetCallInfo final : public CPlainBlock<CGetCallInfo, CGetCallInfoRun> {};

// GetDND, GetWM and PutWM: about the line of the one other call of a two-call connection.
#define KELVO_LINE_INFO_BLOCK(Name)                                                                                \
    class C##Name;                                                                                                 \
    class C##Name##Run final : public CWorkingObject<C##Name##Run, C##Name> {                                      \
    public:                                                                                                        \
        using CWorkingObject::CWorkingObject;                                                                      \
        std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);            \
    };                                                                                                             \
    class C##Name final : public CPlainBlock<C##Name, C##Name##Run> {};
KELVO_LINE_INFO_BLOCK(GetDND)
KELVO_LINE_INFO_BLOCK(GetWM)
KELVO_LINE_INFO_BLOCK(PutWM)
#undef KELVO_LINE_INFO_BLOCK

// Park (the call must not be connected), UnPark, PickUp and PlaceCall, which reach their
// lines through the telephony event handler's line lookup.
class CPark;
class CParkRun final : public CCallStateWorking<CParkRun, CPark> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s) { return s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore; }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CPark final : public CPlainBlock<CPark, CParkRun> {};

// The blocks that start a session on a call of a named line: the handler and the block.
template <class Impl, class Working>
class CLineBlock : public CBlock<Impl, Working> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"CallEventHub", kRequired, callEventHub);
        ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock);
        static_cast<Impl*>(this)->LoadMore(reader);
        return 1;
    }
    void LoadMore(IConfigObjectReader*) {}
    // The named line of the handler; a name it does not know is raised.
    ComPtr<ITAPILineAccess> LineAccess(const Bstr& name);

    ComPtr<IWorkingObjectPool> callEventHub, serviceBlock;
};

class CUnPark;
class CUnParkRun final : public CWorkingObject<CUnParkRun, CUnPark> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CUnPark final : public CLineBlock<CUnPark, CUnParkRun> {};

class CPickUp;
class CPickUpRun final : public CWorkingObject<CPickUpRun, CPickUp> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject* stop);
};
class CPickUp final : public CLineBlock<CPickUp, CPickUpRun> {};

class CPlaceCall;
class CPlaceCallRun final : public CWorkingObject<CPlaceCallRun, CPlaceCall> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx*, IDispatchEx* params, IEventObject* stop);
};
class CPlaceCall final : public CLineBlock<CPlaceCall, CPlaceCallRun> {
public:
    void LoadMore(IConfigObjectReader* reader) { ReadBool(reader, u"WaitCallCompletion", kRequired, waitCompletion); }
    std::uint8_t waitCompletion = 0;
};

// Conference, AddToConference, Finish.
class CConference;
class CConferenceRun final : public CWorkingObject<CConferenceRun, CConference> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CConference final : public CBlock<CConference, CConferenceRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock);
        ReadBool(reader, u"WaitAddToConferenceCompletion", kRequired, waitCompletion);
        return 1;
    }
    ComPtr<IWorkingObjectPool> serviceBlock;
    std::uint8_t waitCompletion = 0;
};

class CAddToConference;
class CAddToConferenceRun final : public CWorkingObject<CAddToConferenceRun, CAddToConference> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CAddToConference final : public CPlainBlock<CAddToConference, CAddToConferenceRun> {};

class CFinish;
class CFinishRun final : public CWorkingObject<CFinishRun, CFinish> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx*, IEventObject* stop);
};
class CFinish final : public CBlock<CFinish, CFinishRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadBool(reader, u"FinishAsConference", kRequired, asConference);
        return 1;
    }
    std::uint8_t asConference = 0;
};

// Transfer: a consultation call placed with a session of its own, then the transfer.
class CTransfer;
class CTransferRun final : public CCallStateWorking<CTransferRun, CTransfer> {
public:
    using CCallStateWorking::CCallStateWorking;
    Wake WakeOn(Tel::CALL_STATE s)
    {
        return s == Tel::CS_CONNECTED || s == Tel::CS_DISCONNECTED ? Wake::Store : Wake::Ignore;
    }
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    // The transferring session's stop ends the consultation session too.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    void OnDeactivate();

private:
    std::mutex consultLock_;
    ComPtr<IEventObject> consultStop_;
};
class CTransfer final : public CBlock<CTransfer, CTransferRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock);
        ReadBool(reader, u"WaitTransferCompletion", kRequired, waitCompletion);
        return 1;
    }
    ComPtr<IWorkingObjectPool> serviceBlock;
    std::uint8_t waitCompletion = 0;
};

// WaitForParty and WaitForConfParty: woken by every event of the call's hub and by the
// stop, they look at the calls listed with the session's call afresh each time.
template <class Impl, class Block>
class CPartyWorking : public CWorkingObject<Impl, Block, ICallHubEventNotification> {
public:
    explicit CPartyWorking(Block* block)
        : CWorkingObject<Impl, Block, ICallHubEventNotification>(block), wait_(std::make_shared<CallStateWait>()),
          waker_(CEventWaker::Make(wait_))
    {
    }
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch*) override
    {
        if (type == Tel::TE_CALLHUB) wait_->SignalWithoutState();
        return Platform::S_OK;
    }

protected:
    struct RunState {
        ComPtr<ITAPIContext> context;
        ComPtr<Tel::ITCallInfo> call;
        Subscription hub, stop;
    };
    void Begin(Platform::IDispatch* session, IEventObject* stop, RunState& run)
    {
        run.context = GetTAPIContext(session);
        run.call = CurrentCall(run.context.Get());
        wait_->Reset();
        run.hub.Advise(run.context.Get(), ICallHubEventNotification::iid, static_cast<ICallHubEventNotification*>(this));
        run.stop.Advise(stop, IEventObjectNotification::iid, waker_.Get());
    }
    // Sleeps until the next hub event (true) or a stop or the time out (false).
    bool NextEvent(std::uint32_t milliseconds)
    {
        if (wait_->Wait(milliseconds) != CallStateWait::Woken::Call) return false;
        wait_->ClearCallSignal();
        return true;
    }

private:
    std::shared_ptr<CallStateWait> wait_;
    ComPtr<CEventWaker> waker_;
};

class CWaitForParty;
class CWaitForPartyRun final : public CPartyWorking<CWaitForPartyRun, CWaitForParty> {
public:
    using CPartyWorking::CPartyWorking;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CWaitForParty final : public CPlainBlock<CWaitForParty, CWaitForPartyRun> {};

class CWaitForConfParty;
class CWaitForConfPartyRun final : public CPartyWorking<CWaitForConfPartyRun, CWaitForConfParty> {
public:
    using CPartyWorking::CPartyWorking;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CWaitForConfParty final : public CPlainBlock<CWaitForConfParty, CWaitForConfPartyRun> {};

// SwitchboardTransfer: the session's switchboard call held, a consultation call placed
// from its line, and the transfer completed by the virtual PBX once that call connects.
class CSwitchboardTransfer;
class CSwitchboardTransferRun final : public CWorkingObject<CSwitchboardTransferRun, CSwitchboardTransfer> {
public:
    explicit CSwitchboardTransferRun(CSwitchboardTransfer* block)
        : CWorkingObject(block), stopSignal_(std::make_shared<CallStateWait>()), waker_(CEventWaker::Make(stopSignal_))
    {
    }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

private:
    std::shared_ptr<CallStateWait> stopSignal_;
    ComPtr<CEventWaker> waker_;
};
// Load reads nothing and leaves the register flags as the manager set them.
class CSwitchboardTransfer final : public CBlock<CSwitchboardTransfer, CSwitchboardTransferRun> {
public:
    HRESULT Load(IConfigObjectReader*, std::int32_t*) override { return Platform::S_OK; }
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }
};

} // namespace KELvo::CallControl
