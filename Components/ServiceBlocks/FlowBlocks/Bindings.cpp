/*
 * Carries out the parameter bindings of a state. RunBindings walks a list and calls Copy on each
 * item through its pool, and Copy uses the names or the constant that LoadConfig stored earlier.
 * Copy writes only to the bags it is given, not to the binding object, so one object can serve
 * several sessions.
 */
#include "Components/ServiceBlocks/FlowBlocks/Bindings.h"

#include "Platform/Com/Enum.h"

namespace KELvo::ServiceBlocks {

void RunBindings(IValueCollection* list, IDispatchEx* service, IDispatchEx* session, IDispatchEx* locals,
                 IDispatchEx* params)
{
    ComPtr<Platform::IEnumVARIANT> items;
    Check(list->EnumerateValues(items.Put()));
    if (!items) ThrowComError(Platform::E_UNEXPECTED);
    for (;;) {
        Variant item;
        Platform::ULONG fetched = 0;
        const HRESULT hr = items->Next(1, &item, &fetched);
        Check(hr);
        // The end of the list arrives as a success code other than S_OK, which Check lets through,
        // so it has to be tested here.
        if (hr != Platform::S_OK || fetched == 0) return;
        Variant object;
        Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
        ComPtr<IWorkingObjectPool> pool;
        Check(object.Unknown()->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()));
        ComPtr<IParamCopy> copy;
        Check(pool->Get2(IParamCopy::iid, copy.PutVoid()));
        if (!copy) ThrowComError(Platform::E_FAIL);
        Check(copy->Copy(service, session, locals, params));
    }
}

template <CopyKind Kind>
std::int32_t CParamCopy<Kind>::LoadConfig(IConfigObjectReader* reader)
{
    ReadString(reader, u"Name", kRequired, name_);
    switch (Kind) {
    case CopyKind::ValueIn:
        value_ = ReadAny(reader, u"Value", kRequired);
        return 1;
    case CopyKind::LocalIn:
    case CopyKind::LocalOut:
        ReadString(reader, u"LocalName", kRequired, source_);
        return 0;
    case CopyKind::SessionIn:
    case CopyKind::SessionOut:
        ReadString(reader, u"SessionName", kRequired, source_);
        return 0;
    }
    return 0;
}

template <CopyKind Kind>
HRESULT CParamCopy<Kind>::Copy(IDispatchEx* service, IDispatchEx* session, IDispatchEx* locals, IDispatchEx* params)
{
    (void)service;
    // Failures raised by GetByName or PutByName have to leave this COM method as an HRESULT;
    // RunBindings raises them again through Check.
    return Platform::ComBoundary([&] {
        switch (Kind) {
        case CopyKind::ValueIn: PutByName(params, name_, value_); break;
        case CopyKind::LocalIn: PutByName(params, name_, GetByName(locals, source_)); break;
        // In the Out kinds source_ names the destination: Name "Result" with LocalName "Answer"
        // copies params.Result to locals.Answer.
        case CopyKind::LocalOut: PutByName(locals, source_, GetByName(params, name_)); break;
        case CopyKind::SessionIn: PutByName(params, name_, GetByName(session, source_)); break;
        case CopyKind::SessionOut: PutByName(session, source_, GetByName(params, name_)); break;
        }
        return Platform::S_OK;
    });
}

// The member templates are defined in this source file, so a new CopyKind needs its own line here
// or its class will not link.
template class CParamCopy<CopyKind::ValueIn>;
template class CParamCopy<CopyKind::LocalIn>;
template class CParamCopy<CopyKind::LocalOut>;
template class CParamCopy<CopyKind::SessionIn>;
template class CParamCopy<CopyKind::SessionOut>;

} // namespace KELvo::ServiceBlocks
