// Late-bound calls: IDispatch and IDispatchEx, with their argument block and the
// standard member ids and flags.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>

namespace Platform {

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_THIS = -613;
constexpr DISPID DISPID_STARTENUM = DISPID_UNKNOWN;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr WORD DISPATCH_CONSTRUCT = 0x4000;

// Flags of IDispatchEx::GetDispID and friends.
constexpr DWORD fdexNameCaseSensitive = 0x1;
constexpr DWORD fdexNameEnsure = 0x2;
constexpr DWORD fdexNameImplicit = 0x4;
constexpr DWORD fdexNameCaseInsensitive = 0x8;
constexpr DWORD fdexNameInternal = 0x10;
constexpr DWORD fdexNameNoDynamicProperties = 0x20;
// Flags of GetNextDispID.
constexpr DWORD fdexEnumDefault = 0x1;
constexpr DWORD fdexEnumAll = 0x2;
// Member properties reported by GetMemberProperties.
constexpr DWORD fdexPropCanGet = 0x1;
constexpr DWORD fdexPropCannotGet = 0x2;
constexpr DWORD fdexPropCanPut = 0x4;
constexpr DWORD fdexPropCannotPut = 0x8;
constexpr DWORD fdexPropCanPutRef = 0x10;
constexpr DWORD fdexPropCannotPutRef = 0x20;
constexpr DWORD fdexPropNoSideEffects = 0x40;
constexpr DWORD fdexPropDynamicType = 0x80;
constexpr DWORD fdexPropCanCall = 0x100;
constexpr DWORD fdexPropCannotCall = 0x200;
constexpr DWORD fdexPropCanConstruct = 0x400;
constexpr DWORD fdexPropCannotConstruct = 0x800;
constexpr DWORD fdexPropCanSourceEvents = 0x1000;
constexpr DWORD fdexPropCannotSourceEvents = 0x2000;
constexpr DWORD grfdexPropCanAll = fdexPropCanGet | fdexPropCanPut | fdexPropCanPutRef | fdexPropCanCall |
                                   fdexPropCanConstruct | fdexPropCanSourceEvents;
constexpr DWORD grfdexPropCannotAll = fdexPropCannotGet | fdexPropCannotPut | fdexPropCannotPutRef |
                                      fdexPropCannotCall | fdexPropCannotConstruct | fdexPropCannotSourceEvents;
constexpr DWORD grfdexPropExtraAll = fdexPropNoSideEffects | fdexPropDynamicType;
constexpr DWORD grfdexPropAll = grfdexPropCanAll | grfdexPropCannotAll | grfdexPropExtraAll;

// The arguments of a call. rgvarg holds the named arguments first (their ids in
// rgdispidNamedArgs, same order), then the positional ones in reverse order: the
// last element is the first positional argument. An argument passed by reference
// is a VT_BYREF variant pointing at the caller's storage.
struct DISPPARAMS {
    Variant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

// What a call that failed with DISP_E_EXCEPTION reports.
struct EXCEPINFO {
    WORD wCode = 0;
    WORD wReserved = 0;
    Bstr bstrSource;
    Bstr bstrDescription;
    Bstr bstrHelpFile;
    DWORD dwHelpContext = 0;
    void* pvReserved = nullptr;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
    SCODE scode = 0;
};

// Type information is not provided by this object model; GetTypeInfo answers E_NOTIMPL.
struct ITypeInfo;
struct IServiceProvider;

struct IDispatch : IUnknown {
    static constexpr GUID iid = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // names[0] is the member; further names are its parameters (ids are their positions).
    virtual HRESULT GetIDsOfNames(REFIID riid, const char16_t* const* names, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           Variant* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
inline constexpr GUID IID_IDispatch = IDispatch::iid;

struct IDispatchEx : IDispatch {
    static constexpr GUID iid = MakeGuid("{A6EF9860-C720-11D0-9337-00A0C90DCAA9}");
    virtual HRESULT GetDispID(const Bstr& name, DWORD grfdex, DISPID* pid) = 0;
    virtual HRESULT InvokeEx(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, Variant* pVarRes,
                             EXCEPINFO* pei, IServiceProvider* pspCaller) = 0;
    virtual HRESULT DeleteMemberByName(const Bstr& name, DWORD grfdex) = 0;
    virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
    virtual HRESULT GetMemberProperties(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) = 0;
    virtual HRESULT GetMemberName(DISPID id, Bstr* pName) = 0;
    virtual HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* pid) = 0;
    virtual HRESULT GetNameSpaceParent(IUnknown** ppunk) = 0;

protected:
    ~IDispatchEx() = default;
};
inline constexpr GUID IID_IDispatchEx = IDispatchEx::iid;

// Helpers for callers of IDispatch.

// Looks up one member by name and calls it with the positional arguments given in
// natural order (first argument first). For a property put the last argument is the
// value. Returns the call's HRESULT; on DISP_E_EXCEPTION the error text is in *excep.
HRESULT DispatchCall(IDispatch* target, std::u16string_view name, WORD flags, const Variant* args,
                     std::size_t argCount, Variant* result, EXCEPINFO* excep = nullptr);
HRESULT DispatchCall(IDispatch* target, DISPID id, WORD flags, const Variant* args, std::size_t argCount,
                     Variant* result, EXCEPINFO* excep = nullptr);

// Reads the value of an object's default member (DISPID 0) with a property get.
HRESULT GetDefaultValue(IDispatch* target, Variant* result);

// Empties an EXCEPINFO so it can be reused.
void ClearExcepInfo(EXCEPINFO* e);
// Fills an EXCEPINFO for a call that failed with hr, from the thread's error
// information (which it takes over).
void FillExcepInfo(EXCEPINFO* e, HRESULT hr);

} // namespace Platform
