/*
 * Serves name lookup and Invoke from a table of members, so that an object need not write its own
 * dispatch code. DispTableInvoke picks the entry by id and kind of call, matches the caller's
 * arguments to parameters, converts them into a DispCall and runs the entry's call function;
 * output values and the result travel back only if that succeeds. A member's failure, returned or
 * thrown, goes through the thread's error information into the caller's EXCEPINFO.
 */
#include "Platform/Com/DispatchTable.h"

#include "Platform/Com/ErrorInfo.h"

#include <cwctype>
#include <new>
#include <utility>

namespace Platform {

namespace {

// Thrown by a thunk when an interface argument does not answer the declared interface.
struct ArgumentMismatch {
    // Position in the member's parameter list; DispTableInvoke maps it to an index into rgvarg for
    // the caller.
    unsigned index;
};

bool IsObjectType(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// Writes an [out] value into the caller's storage, converted to the storage's type.
// A by-value argument has nowhere to write to and is left alone.
HRESULT StoreArgument(Variant& arg, const Variant& value)
{
    if (!(arg.Type() & VT_BYREF)) return S_OK;
    void* p = arg.ByRefPointer();
    if (!p) return E_POINTER;
    VARTYPE vt = arg.Type() & ~VT_BYREF;
    if (vt == VT_VARIANT) {
        *static_cast<Variant*>(p) = value;
        return S_OK;
    }
    // Converting into a local first means a failed conversion leaves the caller's storage
    // untouched.
    Variant v;
    HRESULT hr = ChangeType(v, value, vt);
    if (FAILED(hr)) return hr;
    switch (vt) {
    case VT_I1: *static_cast<std::int8_t*>(p) = v.I1(); return S_OK;
    case VT_I2: *static_cast<std::int16_t*>(p) = v.I2(); return S_OK;
    case VT_I4: *static_cast<std::int32_t*>(p) = v.I4(); return S_OK;
    case VT_I8: *static_cast<std::int64_t*>(p) = v.I8(); return S_OK;
    case VT_UI1: *static_cast<std::uint8_t*>(p) = v.UI1(); return S_OK;
    case VT_UI2: *static_cast<std::uint16_t*>(p) = v.UI2(); return S_OK;
    case VT_UI4: *static_cast<std::uint32_t*>(p) = v.UI4(); return S_OK;
    case VT_UI8: *static_cast<std::uint64_t*>(p) = v.UI8(); return S_OK;
    case VT_INT: *static_cast<std::int32_t*>(p) = v.Int(); return S_OK;
    case VT_UINT: *static_cast<std::uint32_t*>(p) = v.UInt(); return S_OK;
    case VT_R4: *static_cast<float*>(p) = v.R4(); return S_OK;
    case VT_R8: *static_cast<double*>(p) = v.R8(); return S_OK;
    case VT_CY: *static_cast<std::int64_t*>(p) = v.Cy(); return S_OK;
    case VT_DATE: *static_cast<DATE*>(p) = v.Dt(); return S_OK;
    case VT_BOOL: *static_cast<VARIANT_BOOL*>(p) = v.Bool(); return S_OK;
    case VT_ERROR: *static_cast<SCODE*>(p) = v.Scode(); return S_OK;
    case VT_BSTR: *static_cast<Bstr*>(p) = v.Str(); return S_OK;
    case VT_UNKNOWN: {
        IUnknown* n = v.Unknown();
        // The storage needs a reference of its own, since v drops its one on return. It is taken
        // before the old pointer is released, as both may be the same object.
        if (n) n->AddRef();
        IUnknown* old = std::exchange(*static_cast<IUnknown**>(p), n);
        if (old) old->Release();
        return S_OK;
    }
    case VT_DISPATCH: {
        IDispatch* n = v.Dispatch();
        if (n) n->AddRef();
        // The exchange comes before the Release, so code run by the old object's destruction
        // already finds the new pointer in place.
        IDispatch* old = std::exchange(*static_cast<IDispatch**>(p), n);
        if (old) old->Release();
        return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
    }
}

// The value of an optional parameter the caller left out.
Variant MissingValue(const DispParam& p)
{
    // A default of another type than the declared one is converted; if that fails, the parameter
    // falls back to the plain value of its type below.
    if (p.defaultValue) {
        Variant d = p.defaultValue();
        if (p.vt == VT_VARIANT || d.Type() == p.vt) return d;
        Variant v;
        if (SUCCEEDED(ChangeType(v, d, p.vt))) return v;
    }
    // A VARIANT parameter receives the same marker IsMissing looks for, so the member can tell
    // that it was left out.
    if (p.vt == VT_VARIANT) return Variant::Error(DISP_E_PARAMNOTFOUND);
    if (p.vt == VT_DISPATCH) return Variant(static_cast<IDispatch*>(nullptr));
    if (p.vt == VT_UNKNOWN) return Variant(static_cast<IUnknown*>(nullptr));
    Variant v;
    ChangeType(v, Variant(), p.vt);
    return v;
}

// A caller skips an argument in the middle of the list by passing this error code in its place.
bool IsMissing(const Variant& v) { return v.Type() == VT_ERROR && v.Scode() == DISP_E_PARAMNOTFOUND; }

HRESULT Convert(const Variant& src, VARTYPE vt, Variant* out)
{
    if (vt == VT_VARIANT) {
        *out = src;
        return S_OK;
    }
    // Empty and null stand for "no object", so they become a null pointer of the declared type
    // instead of going to ChangeType.
    if (IsObjectType(vt) && (src.Type() == VT_EMPTY || src.Type() == VT_NULL)) {
        *out = vt == VT_DISPATCH ? Variant(static_cast<IDispatch*>(nullptr)) : Variant(static_cast<IUnknown*>(nullptr));
        return S_OK;
    }
    HRESULT hr = ChangeType(*out, src, vt);
    // Overflow keeps its own code; other conversion failures are reported as a type mismatch.
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    return S_OK;
}

bool Matches(DispKind kind, WORD flags)
{
    // flags may hold several bits, such as DISPATCH_METHOD with DISPATCH_PROPERTYGET; an entry
    // matches when its own bit is among them.
    switch (kind) {
    case DispKind::Method: return flags & DISPATCH_METHOD;
    case DispKind::PropGet: return flags & DISPATCH_PROPERTYGET;
    case DispKind::PropPut: return flags & DISPATCH_PROPERTYPUT;
    case DispKind::PropPutRef: return flags & DISPATCH_PROPERTYPUTREF;
    }
    return false;
}

} // namespace

// The pointer is borrowed from args_ and carries no reference for the caller. Null means either a
// null object or an argument that is not an object.
IUnknown* DispCall::ObjectArg(unsigned i)
{
    const Variant& v = args_[i];
    if (v.Type() == VT_DISPATCH) return v.Dispatch();
    if (v.Type() == VT_UNKNOWN) return v.Unknown();
    return nullptr;
}

// Does not return: the exception ends the member's call, and DispTableInvoke answers
// DISP_E_TYPEMISMATCH.
void DispCall::Mismatch(unsigned i) { throw ArgumentMismatch{i}; }

GUID DispCall::Guid(unsigned i)
{
    GUID id{};
    const Variant& v = args_[i];
    if (v.Type() != VT_BSTR || FAILED(GuidFromString(v.Str().View(), &id))) Mismatch(i);
    return id;
}

// Narrows by cast, without a range check: 300 as VT_UI1 becomes 44. A type not listed gives a
// VT_I4.
Variant ToVariantAs(VARTYPE vt, std::int64_t v)
{
    Variant r;
    switch (vt) {
    case VT_I1: r.SetI1(static_cast<std::int8_t>(v)); break;
    case VT_I2: r.SetI2(static_cast<std::int16_t>(v)); break;
    case VT_I8: r.SetI8(v); break;
    case VT_UI1: r.SetUI1(static_cast<std::uint8_t>(v)); break;
    case VT_UI2: r.SetUI2(static_cast<std::uint16_t>(v)); break;
    case VT_UI4: r.SetUI4(static_cast<std::uint32_t>(v)); break;
    case VT_UI8: r.SetUI8(static_cast<std::uint64_t>(v)); break;
    default: r.SetI4(static_cast<std::int32_t>(v)); break;
    }
    return r;
}

Variant ToVariantAs(VARTYPE vt, double v)
{
    Variant r;
    if (vt == VT_R4) r.SetR4(static_cast<float>(v));
    else if (vt == VT_DATE) r.SetDate(v);
    else r.SetR8(v);
    return r;
}

// Hands the caller's reference over to the variant. The variant takes its own before p's is
// released, so the count does not reach zero in between.
Variant TakeObject(IDispatch* p)
{
    Variant v(p);
    if (p) p->Release();
    return v;
}

Variant TakeObject(IUnknown* p)
{
    Variant v(p);
    if (p) p->Release();
    return v;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        // Names are compared the way the Automation runtime does for the characters
        // member names use; surrogates never fold.
        if (a[i] >= 0xD800 && a[i] <= 0xDFFF) return false;
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    }
    return true;
}

const DispMember* DispTableFind(const DispTable& table, std::u16string_view name)
{
    for (const DispMember& m : table.members)
        if (SameName(m.name, name)) return &m;
    return nullptr;
}

HRESULT DispTableGetIDsOfNames(const DispTable& table, const char16_t* const* names, UINT count, DISPID* ids)
{
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    // Presetting the ids lets the caller see after a partial failure which names were unknown.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    const DispMember* first = DispTableFind(table, names[0]);
    if (!first) return DISP_E_UNKNOWNNAME;
    ids[0] = first->dispid;
    // Parameter names resolve against every entry of the member (a property has a get
    // and a put); their ids are their positions.
    HRESULT hr = S_OK;
    // The loop goes on past an unknown name, so later ones are still resolved.
    for (UINT i = 1; i < count; ++i) {
        bool found = false;
        for (const DispMember& m : table.members) {
            if (m.dispid != first->dispid) continue;
            for (std::size_t k = 0; k < m.params.size() && !found; ++k)
                if (names[i] && SameName(m.params[k].name, names[i])) {
                    ids[i] = static_cast<DISPID>(k);
                    found = true;
                }
            if (found) break;
        }
        if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispTableInvoke(const DispTable& table, void* self, DISPID id, REFIID riid, WORD flags,
                        DISPPARAMS* params, Variant* result, EXCEPINFO* excep, UINT* argErr)
{
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // Null params count as a call without arguments.
    DISPPARAMS none;
    DISPPARAMS& dp = params ? *params : none;
    if (dp.cNamedArgs > dp.cArgs || (dp.cArgs && !dp.rgvarg) || (dp.cNamedArgs && !dp.rgdispidNamedArgs))
        return E_INVALIDARG;
    // Used for errors that concern one argument; the other returns leave *argErr alone.
    auto fail = [&](HRESULT hr, UINT index) {
        if (argErr) *argErr = index;
        return hr;
    };

    const DispMember* member = nullptr;
    // The get and put of a property share an id, so the kind decides as well. If flags fit several
    // entries, the first in the table is taken.
    for (const DispMember& m : table.members)
        if (m.dispid == id && Matches(m.kind, flags)) {
            member = &m;
            break;
        }
    if (!member) return DISP_E_MEMBERNOTFOUND;

    const bool put = member->kind == DispKind::PropPut || member->kind == DispKind::PropPutRef;
    // The last parameter of a put is the value; those before it are its indexes.
    const std::size_t n = member->params.size();
    if (put && n == 0) return DISP_E_BADPARAMCOUNT;
    constexpr UINT kNone = ~0u;
    std::vector<UINT> slot(n, kNone); // index into rgvarg of each parameter's argument

    // Named arguments: the value of a put, or parameters by position.
    for (UINT k = 0; k < dp.cNamedArgs; ++k) {
        DISPID named = dp.rgdispidNamedArgs[k];
        std::size_t target;
        // A put's value can be named only by DISPID_PROPERTYPUT; its position, n - 1, is refused.
        if (named == DISPID_PROPERTYPUT && put) target = n - 1;
        else if (named >= 0 && static_cast<std::size_t>(named) < (put ? n - 1 : n)) target = static_cast<std::size_t>(named);
        else return fail(DISP_E_PARAMNOTFOUND, k);
        if (slot[target] != kNone) return fail(DISP_E_PARAMNOTFOUND, k);
        slot[target] = k;
    }
    // Positional arguments, first one last in rgvarg. A put without the named value
    // takes its last positional argument as the value.
    UINT positional = dp.cArgs - dp.cNamedArgs;
    if (put && slot[n - 1] == kNone) {
        if (positional == 0) return DISP_E_BADPARAMCOUNT;
        // The last positional argument is the first element after the named ones. For rgvarg
        // {value, index} with nothing named, slot ends up as {1, 0}.
        slot[n - 1] = dp.cNamedArgs;
        --positional;
    }
    const std::size_t indexable = put ? n - 1 : n;
    if (positional > indexable) return DISP_E_BADPARAMCOUNT;
    for (UINT j = 0; j < positional; ++j) {
        // Positional arguments fill the parameters from the first on, so a named argument must
        // stand for a later one; otherwise the parameter would be given twice.
        if (slot[j] != kNone) return DISP_E_BADPARAMCOUNT;
        slot[j] = dp.cArgs - 1 - j;
    }

    DispCall call;
    call.args_.resize(n);
    call.outs_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const DispParam& p = member->params[i];
        Variant value;
        bool missing = slot[i] == kNone;
        if (!missing) {
            // By-reference arguments are read through here, while rgvarg keeps the pointer
            // StoreArgument needs after the call.
            HRESULT hr = dp.rgvarg[slot[i]].Dereference(&value);
            if (FAILED(hr)) return fail(DISP_E_TYPEMISMATCH, slot[i]);
            // To a VT_ERROR parameter the marker is an ordinary value.
            missing = IsMissing(value) && p.vt != VT_ERROR;
        }
        if (missing) {
            if (!(p.flags & ParamOptional)) {
                // An argument not passed at all is a wrong count; one passed as the marker has an
                // index to report.
                if (slot[i] == kNone) return DISP_E_BADPARAMCOUNT;
                return fail(DISP_E_PARAMNOTOPTIONAL, slot[i]);
            }
            call.args_[i] = MissingValue(p);
            continue;
        }
        // What the caller's storage held is not shown to a parameter without ParamIn; it starts
        // from the plain value of its type.
        if (!(p.flags & ParamIn)) {
            call.args_[i] = MissingValue(DispParam{p.name, p.vt, ParamOptional, nullptr});
            continue;
        }
        HRESULT hr = Convert(value, p.vt, &call.args_[i]);
        if (FAILED(hr)) return fail(hr, slot[i]);
    }

    HRESULT hr;
    // A method that fails without setting error information must not pass on what an
    // earlier call left on the thread.
    SetErrorInfo(0, nullptr);
    try {
        hr = member->call(self, call);
    } catch (const ArgumentMismatch& e) {
        return fail(DISP_E_TYPEMISMATCH, slot[e.index]);
    } catch (const ComError& e) {
        // Puts the thrown error's information on the thread, where FillExcepInfo picks it up
        // below.
        SetErrorInfo(0, e.Info().Get());
        hr = e.Error();
    } catch (const std::bad_alloc&) {
        // Information the member set before the exception would describe some other error.
        SetErrorInfo(0, nullptr);
        hr = E_OUTOFMEMORY;
    } catch (...) {
        SetErrorInfo(0, nullptr);
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        // Without an EXCEPINFO the caller could not see the method's own result, so it
        // gets that result with the error information left on the thread.
        if (!excep) return hr;
        FillExcepInfo(excep, hr);
        return DISP_E_EXCEPTION;
    }
    // Reached only on success. An omitted argument has no storage to write to.
    for (std::size_t i = 0; i < n; ++i)
        if ((member->params[i].flags & ParamOut) && slot[i] != kNone)
            StoreArgument(dp.rgvarg[slot[i]], call.outs_[i]);
    if (result) *result = std::move(call.result_);
    // Success codes other than S_OK reach the caller unchanged.
    return hr;
}

} // namespace Platform
