// Compiled dispatch tables: the late-bound members of an interface (name, DISPID,
// kind, parameters) with a thunk per member that calls the early-bound method. One
// generic Invoke converts the arguments and reports errors the way callers of
// IDispatch expect. The interface definition generator writes the tables; a class
// implementing a dual interface gets IDispatch from DispatchImpl<IFoo>.
#pragma once
#include "Platform/Com/Dispatch.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Platform {

enum class DispKind : std::uint8_t { Method, PropGet, PropPut, PropPutRef };

enum : std::uint8_t { ParamIn = 1, ParamOut = 2, ParamOptional = 4 };

struct DispParam {
    const char16_t* name;
    VARTYPE vt;               // VT_VARIANT takes any value as it comes
    std::uint8_t flags;       // ParamIn, ParamOut, ParamOptional
    Variant (*defaultValue)(); // for an optional parameter the caller left out; may be null
};

class DispCall;

struct DispMember {
    const char16_t* name;
    DISPID dispid;
    DispKind kind;
    VARTYPE result;                  // VT_EMPTY when the member returns nothing
    std::span<const DispParam> params; // without the [retval] parameter
    HRESULT (*call)(void* self, DispCall& call);
};

struct DispTable {
    IID iid;
    std::span<const DispMember> members;
};

// The arguments of one call as a thunk sees them: converted to the declared types,
// in declaration order.
class DispCall {
public:
    Variant& Arg(unsigned i) { return args_[i]; }
    // An interface argument as I; a null pointer stays null; an object that does not
    // answer I fails the call with DISP_E_TYPEMISMATCH for that argument.
    template <class I>
    ComPtr<I> Object(unsigned i)
    {
        ComPtr<I> r;
        if (IUnknown* p = ObjectArg(i))
            if (FAILED(p->QueryInterface(IidOf<I>(), r.PutVoid())))
                Mismatch(i);
        return r;
    }
    // An interface identifier argument, given as its registry-form text ("{...}"); other
    // text fails the call with DISP_E_TYPEMISMATCH for that argument.
    GUID Guid(unsigned i);
    // Stores the value of an [out] parameter for the caller.
    void SetOut(unsigned i, Variant v) { outs_[i] = std::move(v); }
    void SetResult(Variant v) { result_ = std::move(v); }

private:
    friend HRESULT DispTableInvoke(const DispTable&, void*, DISPID, REFIID, WORD, DISPPARAMS*, Variant*,
                                   EXCEPINFO*, UINT*);
    IUnknown* ObjectArg(unsigned i);
    [[noreturn]] static void Mismatch(unsigned i);

    std::vector<Variant> args_;
    std::vector<Variant> outs_;
    Variant result_;
};

// Variant construction for a value of an early-bound type (VARIANT_BOOL and short are
// the same C++ type, so the VARTYPE is spelled out).
Variant ToVariantAs(VARTYPE vt, std::int64_t v);
Variant ToVariantAs(VARTYPE vt, double v);
template <VARTYPE VT, class T>
Variant ToVariant(const T& v)
{
    if constexpr (VT == VT_BSTR || VT == VT_VARIANT) return Variant(v);
    else if constexpr (VT == VT_BOOL) return Variant(v != 0);
    else if constexpr (VT == VT_I4) return Variant(static_cast<std::int32_t>(v));
    else if constexpr (VT == VT_R8) return Variant(static_cast<double>(v));
    else if constexpr (VT == VT_DATE) return Variant::Date(v);
    else if constexpr (VT == VT_ERROR) return Variant::Error(v);
    else if constexpr (VT == VT_R4) return ToVariantAs(VT, static_cast<double>(v));
    else return ToVariantAs(VT, static_cast<std::int64_t>(v));
}
// Moves an [out] interface pointer (which carries a reference) into a variant.
Variant TakeObject(IDispatch* p);
Variant TakeObject(IUnknown* p);

// The members of the table behind IDispatch.
HRESULT DispTableGetIDsOfNames(const DispTable& table, const char16_t* const* names, UINT count, DISPID* ids);
HRESULT DispTableInvoke(const DispTable& table, void* self, DISPID id, REFIID riid, WORD flags,
                        DISPPARAMS* params, Variant* result, EXCEPINFO* excep, UINT* argErr);
// The member of that name (any case), or null.
const DispMember* DispTableFind(const DispTable& table, std::u16string_view name);

// Case-insensitive comparison of member names.
bool SameName(std::u16string_view a, std::u16string_view b);

// IDispatch for an interface Itf that derives from IDispatch and has a generated
// table (DispTableOf(Itf*)): derive from DispatchImpl<Itf> instead of Itf.
template <class Itf>
class DispatchImpl : public Itf {
public:
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        return DispTableGetIDsOfNames(DispTableOf(static_cast<Itf*>(nullptr)), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, Variant* result,
                   EXCEPINFO* excep, UINT* argErr) override
    {
        return DispTableInvoke(DispTableOf(static_cast<Itf*>(nullptr)), static_cast<Itf*>(this), id, riid, flags,
                               params, result, excep, argErr);
    }
};

} // namespace Platform
