// The telephony context of one service session: what the session's blocks reach the
// session's calls by (a stack whose first call is the session's own and whose last is the
// current one), the calls the process's call registry groups with them, the line and other
// lines, the caller's digits (a buffer filled from the call's digit events, taken by polling
// or by one advised digit sink), playing and recording on the session's call, the data kept
// on calls, and the telephony events of the call and of its call hub, fanned out to advised
// sinks. Only a line's session start makes one; it lives as long as someone holds it.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

namespace KELvo {

// What a context is made from: the line's use of the session's call (its call table is the
// one every call of the context is looked up in), the line's access, that use's reserved
// item, a token of the line's session gate, and whether digits are to be detected at once.
struct TapiContextCreation {
    Platform::ComPtr<ICallUse> callUse;
    Platform::ComPtr<ITAPILineAccess> lineAccess;
    Platform::ComPtr<Platform::IUnknown> reserved;
    Platform::ComPtr<Platform::IUnknown> activityToken;
    bool earlyDigitDetection = false;
};

// The line's word to a session's context once the session has left the line's table: from
// then on no event of the session's call reaches the context, so what it still plays or
// records on that call ends now, as the call's end would end it. The line's and the
// context's alone: it is no part of the type library.
struct ITAPIContextSessionEnd : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{846DE392-6A6A-4892-8388-A9C5F96F3D19}");
    virtual Platform::HRESULT OnSessionEnded() = 0;

protected:
    ~ITAPIContextSessionEnd() = default;
};

// Makes and initialises a context and answers the interface; raises every failure (the new
// object is released then).
void CreateTAPIContext(const TapiContextCreation& creation, Platform::REFIID riid, void** ppv);

// A call's data as text: its bytes read as UTF-8 (a string answered as it is).
Platform::Bstr CallDataText(const Platform::Variant& data);

} // namespace KELvo
