// The call tool blocks: small blocks around the session's telephony context that move
// calls on and off its call stack, copy or hash a value, find the call related to the
// current one and mark a call to be taken off hold when the session ends.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/CallControl.h"

namespace KELvo::CallTools {

using namespace KELvo::ServiceBlocks;

// The session-context member that holds the unhold marker.
constexpr char16_t kUnholdMarkerName[] = u"CallToUnHold_A2654A74_5258_4BEC_81B0_AD96D2754437";

// The marker of MarkForUnHold: the call it holds when it goes is taken off hold unless it
// has already been disconnected or gone idle.
struct IUnholdOnRelease : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{52BB58DA-B0C3-49AD-BB05-C53AD766521F}");
    virtual HRESULT PutCall(ISwitchboardCall* call) = 0;

protected:
    ~IUnholdOnRelease() = default;
};

class CUnholdOnRelease final : public Platform::ComObject<CUnholdOnRelease, IUnholdOnRelease> {
public:
    CUnholdOnRelease();
    ~CUnholdOnRelease() override;
    HRESULT PutCall(ISwitchboardCall* call) override;

private:
    Platform::ServerLock lock_; // freed after the call is let go
    ComPtr<ISwitchboardCall> call_;
};

template <class Impl, class Working>
class CPlainTool : public CBlock<Impl, Working> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

#define KELVO_CALL_TOOL(Name)                                                                                        \
    class C##Name;                                                                                                   \
    class C##Name##Run final : public CWorkingObject<C##Name##Run, C##Name> {                                        \
    public:                                                                                                          \
        using CWorkingObject::CWorkingObject;                                                                        \
        std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop); \
    };                                                                                                               \
    class C##Name final : public CPlainTool<C##Name, C##Name##Run> {};

KELVO_CALL_TOOL(PopCall)
KELVO_CALL_TOOL(PushCall)
KELVO_CALL_TOOL(MarkForUnHold)
KELVO_CALL_TOOL(RelatedCall)
KELVO_CALL_TOOL(Assign)
KELVO_CALL_TOOL(Crypt)

KELVO_CALL_TOOL(ConsultativeCall)
KELVO_CALL_TOOL(AddToConference)

#undef KELVO_CALL_TOOL

// CreateCallSession: the given call served in a session of its own by the configured
// block; while that session runs, a stop of this one stops it too.
class CCreateCallSession;
class CCreateCallSessionRun final : public CWorkingObject<CCreateCallSessionRun, CCreateCallSession> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

private:
    std::mutex lock_;
    ComPtr<IEventObject> childStop_;
};
class CCreateCallSession final : public CBlock<CCreateCallSession, CCreateCallSessionRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock);
        return 1;
    }
    ComPtr<IWorkingObjectPool> serviceBlock;
};

// WaitForLine: until a party on a line of a wanted kind is in the session call's hub.
class CWaitForLine;
class CWaitForLineRun final : public CWorkingObject<CWaitForLineRun, CWaitForLine, ICallHubEventNotification> {
public:
    explicit CWaitForLineRun(CWaitForLine* block)
        : CWorkingObject(block), wait_(std::make_shared<CallStateWait>()), waker_(CEventWaker::Make(wait_))
    {
    }
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT Event(Tel::TAPI_EVENT type, Platform::IDispatch* event) override;

private:
    // The hub changed: the call's signal; the call gone or the session stopped: the stop.
    std::shared_ptr<CallStateWait> wait_;
    ComPtr<CEventWaker> waker_;
};
class CWaitForLine final : public CBlock<CWaitForLine, CWaitForLineRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadLong(reader, u"LineType", kRequired, lineType);
        return 1;
    }
    std::int32_t lineType = 0;
};

// FAInfo: what a call-feature menu may offer the user whose phone reached the session,
// from the user's other calls on that line and the user locator.
class CFAInfo;
class CFAInfoRun final : public CWorkingObject<CFAInfoRun, CFAInfo> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CFAInfo final : public CBlock<CFAInfo, CFAInfoRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<ILocationManager> locator;
};

} // namespace KELvo::CallTools
