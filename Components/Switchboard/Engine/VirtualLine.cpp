/*
 * Implements the line kind that has no device: it names its class and categories, reports fixed
 * capabilities and accepts offered calls in software. OfferCall is the main path: it waits for the
 * line's start, tells the hub's single call that the attempt is proceeding, creates a call
 * carrying this line's own identity and accepts it at once. CLineBase supplies the call creation,
 * the state and the accept step used here.
 */
#include "Components/Switchboard/Engine/VirtualLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/SwitchboardModule.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"

namespace KELvo {

namespace {

using Platform::Bstr;

constexpr Platform::CategoryInfo kActiveObjects{Platform::MakeGuid("{EE3623B1-02CE-11d3-9602-00000101371B}"),
                                                u"KELvo Active Objects"};
constexpr Platform::CategoryInfo kLines{Platform::MakeGuid("{6AE25670-07CA-4f5c-8A2D-4772BD349548}"),
                                        u"KELvo Switchboard Lines"};
constexpr const Platform::CategoryInfo* kLineCategories[] = {&kActiveObjects, &kLines};

} // namespace

// The final 2 counts the entries of kLineCategories; both change together.
const Platform::CoClassInfo ClassInfo_SwitchboardVirtualLine{CLSID_SwitchboardVirtualLine,
                                                             u"KELvo.Switchboard.Line.Virtual.1",
                                                             u"KELvo.Switchboard.Line.Virtual", u"Virtual Line",
                                                             kLineCategories, 2};

CVirtualLine::CVirtualLine() : CLineBase(kPhoneLineOperations, ClassInfo_SwitchboardVirtualLine) {}

HRESULT CVirtualLine::get_Kind(SwitchboardLineKind* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SwitchboardLineKind_Virtual;
    return Platform::S_OK;
}

void CVirtualLine::FillCapabilities(SwitchboardLineCapabilities& caps)
{
    caps.lMaxNumActiveCalls = -1;
    caps.lMaxNumOnHoldCalls = -1;
    caps.lMaxNumOnHoldPendingCalls = -1;
    caps.lMaxNumConference = 8;
    caps.AnswerMode = SwitchboardAnswerMode_None;
    caps.lRingPatterns = 0;
}

// Known to the user locator: its dialable number and description (the name when it has
// none); otherwise the configured address and the name.
CallerIdentity CVirtualLine::CallerId()
{
    return LocatorOrConfiguredCallerId();
}

HRESULT CVirtualLine::OfferCall(IUnknown*, IUnknown* callHub, const SwitchboardCallInfo* info, const Bstr&,
                                ISwitchboardCall** call)
{
    if (!call || !info) return Platform::E_POINTER;
    *call = nullptr;
    try {
        // Blocks until the start has finished or been given up; CVirtualPBX calls AbandonStart on
        // lines that fail to start, so that this wait ends.
        WaitUntilStarted();
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCallHubInternal> internalHub;
        if (callHub) {
            callHub->QueryInterface(IID_ISwitchboardCallHub, hub.PutVoid());
            callHub->QueryInterface(IID_ISwitchboardCallHubInternal, internalHub.PutVoid());
        }
        // Done before CreateCall is given the hub, while the calling party can still be its single
        // member.
        if (internalHub)
            if (ComPtr<ISwitchboardCallInternal> single = internalHub->GetSingleCall()) single->PostProceeding();
        // The info belongs to the caller and is const, so this line's identity and the offered
        // state go into a copy.
        SwitchboardCallInfo offered = *info;
        const CallerIdentity own = CallerId();
        offered.strThisID = own.number;
        offered.strThisIDName = own.name;
        offered.State = CCR_STATE_OFFERED;
        ComPtr<ISwitchboardCall> created = CreateCall(hub.Get(), offered);
        SwitchboardLineState state{};
        get_State(&state);
        // The state is read only after the call exists, so a refused offer still has a call that
        // ends with CCR_DISCONNECT_FAILED; the offering side gets S_FALSE and a null call.
        if (state == SwitchboardLineState_OutOfOrder) {
            created->Disconnect(CCR_DISCONNECT_FAILED);
            return Platform::S_FALSE;
        }
        if (HRESULT hr = AcceptOffered(created.Get()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        *call = created.Detach();
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

HRESULT CreateVirtualLine(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CreateLineObject<CVirtualLine>(outer, riid, ppv);
}

} // namespace KELvo
