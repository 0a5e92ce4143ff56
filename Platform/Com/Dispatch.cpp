/*
 * Makes late-bound calls on an IDispatch and moves a failed call's error text into an EXCEPINFO. A
 * call by name resolves the id first and then goes the same way as a call by id, which turns the
 * arguments round into a DISPPARAMS block.
 */
#include "Platform/Com/Dispatch.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <vector>

namespace Platform {

void ClearExcepInfo(EXCEPINFO* e)
{
    if (e) *e = EXCEPINFO{};
}

void FillExcepInfo(EXCEPINFO* e, HRESULT hr)
{
    if (!e) return;
    *e = EXCEPINFO{};
    // Set before the lookup so that the code is there even when the thread has no error
    // information to copy.
    e->scode = hr;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        info->GetSource(&e->bstrSource);
        info->GetDescription(&e->bstrDescription);
        info->GetHelpFile(&e->bstrHelpFile);
        info->GetHelpContext(&e->dwHelpContext);
    }
}

HRESULT DispatchCall(IDispatch* target, DISPID id, WORD flags, const Variant* args, std::size_t argCount,
                     Variant* result, EXCEPINFO* excep)
{
    if (!target) return E_POINTER;
    if (argCount && !args) return E_INVALIDARG;
    std::vector<Variant> reversed(args ? std::vector<Variant>(args, args + argCount) : std::vector<Variant>());
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS dp;
    dp.rgvarg = reversed.data();
    dp.cArgs = static_cast<UINT>(reversed.size());
    DISPID putId = DISPID_PROPERTYPUT;
    // A put with args {index, value} becomes rgvarg {value, index} with one named id,
    // DISPID_PROPERTYPUT, belonging to element 0.
    if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && argCount) {
        // The value (last argument, first in rgvarg) is the named put argument.
        dp.rgdispidNamedArgs = &putId;
        dp.cNamedArgs = 1;
    }
    UINT argErr = 0;
    return target->Invoke(id, GUID_NULL, 0, flags, &dp, result, excep, &argErr);
}

HRESULT DispatchCall(IDispatch* target, std::u16string_view name, WORD flags, const Variant* args,
                     std::size_t argCount, Variant* result, EXCEPINFO* excep)
{
    if (!target) return E_POINTER;
    // GetIDsOfNames takes terminated strings, which a string_view need not be.
    std::u16string text(name);
    const char16_t* names[] = {text.c_str()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    return DispatchCall(target, id, flags, args, argCount, result, excep);
}

HRESULT GetDefaultValue(IDispatch* target, Variant* result)
{
    return DispatchCall(target, DISPID_VALUE, DISPATCH_PROPERTYGET, nullptr, 0, result, nullptr);
}

} // namespace Platform
