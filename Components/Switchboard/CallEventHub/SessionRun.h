// The run of one service session on a pool thread: the service block is taken from its
// pool and run with the session's contexts and stop event, the telephony context leaves the
// session context, and the call is disconnected unless the service protected it. The line
// ends the session afterwards (CTAPILine::RunSessionServiceBlock).
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/EventObject.h"

namespace KELvo {

struct SessionRunRecord {
    Platform::ComPtr<Platform::Telephony::ITCallInfo> call;
    Platform::ComPtr<Platform::IDispatchEx> serviceContext;
    Platform::ComPtr<Platform::IDispatchEx> sessionContext;
    Platform::ComPtr<Platform::IDispatchEx> params; // may be null: a new empty bag is made
    Platform::ComPtr<IEventObject> stopEvent;
    Platform::ComPtr<IWorkingObjectPool> serviceBlock;
    Platform::ComPtr<Platform::ISynchronize> completion; // may be null
    bool fireOnEnd = true;
};

// A session context's member by name, made (empty) when it is missing, as the context
// object answers a name it does not know; raise their failures.
Platform::Variant GetContextMember(Platform::IDispatchEx* context, const char16_t* name);
void PutContextMember(Platform::IDispatchEx* context, const char16_t* name, const Platform::Variant& value);

// Everything of the run before the session's end. Its errors are dropped: whatever
// happened, the session still ends. A disabled line runs no block, but its call is still
// disconnected unless protected. contextClass makes the empty parameter bag.
void RunServiceBlock(const SessionRunRecord& run, bool lineDisabled, Platform::IClassFactory* contextClass) noexcept;

} // namespace KELvo
