/*
 * Runs a session's service block and then winds up its call, with helpers that read and write a
 * context's members by name. Run keeps a fixed order: it makes a parameter bag if the record has
 * none, runs the block, takes the telephony context out of the session context, then checks the
 * protection flag and the call's state before it disconnects. Failures raised on the way stop at
 * RunServiceBlock, which swallows them.
 */
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo {

using Platform::ComPtr;
namespace T = Platform::Telephony;

namespace {

// Because of fdexNameEnsure an unknown name is added, so even a read through GetContextMember can
// leave a new member in the context.
Platform::DISPID MemberId(Platform::IDispatchEx* context, const char16_t* name)
{
    Platform::DISPID id = 0;
    CheckComResult(context->GetDispID(Platform::Bstr(name), Platform::fdexNameCaseSensitive | Platform::fdexNameEnsure, &id));
    return id;
}

} // namespace

Platform::Variant GetContextMember(Platform::IDispatchEx* context, const char16_t* name)
{
    const Platform::DISPID id = MemberId(context, name);
    Platform::DISPPARAMS none{};
    Platform::Variant value;
    CheckComResult(context->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr));
    return value;
}

void PutContextMember(Platform::IDispatchEx* context, const char16_t* name, const Platform::Variant& value)
{
    const Platform::DISPID id = MemberId(context, name);
    Platform::Variant arg = value;
    // A property put has to name its value DISPID_PROPERTYPUT, hence one argument and one named
    // argument. The value is copied first because DISPPARAMS points to writable arguments.
    Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
    Platform::DISPPARAMS args{&arg, &named, 1, 1};
    CheckComResult(context->InvokeEx(id, 0x400, Platform::DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr));
}

namespace {

// Only VARIANT_TRUE protects; a member the service never set is made empty on lookup (the
// way the session context answers a name it does not know) and reads as false.
bool IsCallProtected(Platform::IDispatchEx* sessionContext)
{
    const Platform::Variant value = GetContextMember(sessionContext, c_strTAPICallProtectKey);
    Platform::Variant flag;
    CheckComResult(Platform::ChangeType(flag, value, Platform::VT_BOOL));
    return flag.Bool() == Platform::VARIANT_TRUE;
}

void Run(const SessionRunRecord& run, bool lineDisabled, Platform::IClassFactory* contextClass)
{
    ComPtr<Platform::IDispatchEx> params = run.params;
    if (!params) {
        if (!contextClass)
            ThrowAssertionFailed(Platform::E_FAIL, "m_ctxObjectClass");
        CheckComResult(contextClass->CreateInstance(nullptr, Platform::IidOf<Platform::IDispatchEx>(), params.PutVoid()));
    }
    ComPtr<IServiceBlock> block;
    CheckComResult(run.serviceBlock->Get2(Platform::IidOf<IServiceBlock>(), block.PutVoid()));
    if (!lineDisabled && block) {
        // What the block answers is its own business: a failed run ends like any other.
        (void)block->Run(run.serviceContext.Get(), run.sessionContext.Get(), params.Get(), run.stopEvent.Get());
    }
    // The block's reference is dropped before the context loses its member and the call is
    // touched.
    block = nullptr;
    run.sessionContext->DeleteMemberByName(Platform::Bstr(c_strTAPIContextKey), Platform::fdexNameCaseSensitive);
    // Asked after the block has run, so a flag the service sets during its run still counts.
    if (IsCallProtected(run.sessionContext.Get()))
        return;
    // An idle call has already ended, so there is nothing to disconnect.
    T::CALL_STATE state = T::CS_IDLE;
    CheckComResult(run.call->get_CallState(&state));
    if (state == T::CS_IDLE)
        return;
    ComPtr<T::ITBasicCallControl> control;
    CheckComResult(run.call->QueryInterface(Platform::IidOf<T::ITBasicCallControl>(), control.PutVoid()));
    (void)control->Disconnect(T::DC_NORMAL);
}

} // namespace

void RunServiceBlock(const SessionRunRecord& run, bool lineDisabled, Platform::IClassFactory* contextClass) noexcept
{
    // The function is noexcept: an exception leaving it would terminate the process.
    try {
        Run(run, lineDisabled, contextClass);
    } catch (...) {
        // Dropped: the session ends all the same.
    }
}

} // namespace KELvo
