// Run-time type descriptions: the small part of ITypeInfo that callers of this object model
// read (the kind of a type, its variables and functions with their member ids and names, the
// types a class implements with their flags), and the IProvideClassInfo interfaces through
// which an object hands out the description of its class. A description is built whole by MakeTypeInfo and never changes afterwards, so it
// is safe to read from any thread.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

#include <string>
#include <vector>

namespace Platform {

using MEMBERID = DISPID;
using INT = std::int32_t;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND : std::int32_t {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
};

enum VARKIND : std::int32_t {
    VAR_PERINSTANCE = 0,
    VAR_STATIC = 1,
    VAR_CONST = 2,
    VAR_DISPATCH = 3,
};

// What a description says of itself.
struct TYPEATTR {
    GUID guid = GUID_NULL;
    LCID lcid = 0;
    TYPEKIND typekind = TKIND_DISPATCH;
    WORD cFuncs = 0;
    WORD cVars = 0;
    WORD cImplTypes = 0;
};

// How a class implements one of its types.
constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

// A handle to a type a description refers to (GetRefTypeOfImplType, GetRefTypeInfo).
using HREFTYPE = DWORD;

// One function (a method of a dispatch type).
struct FUNCDESC {
    MEMBERID memid = MEMBERID_NIL;
};

// One variable (a property of a dispatch type).
struct VARDESC {
    MEMBERID memid = MEMBERID_NIL;
    VARTYPE vt = VT_VARIANT;
    WORD wVarFlags = 0;
    VARKIND varkind = VAR_DISPATCH;
};

struct ITypeInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{00020401-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeAttr(TYPEATTR* attr) = 0;
    // index counts from 0 below cVars; others: TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetVarDesc(UINT index, VARDESC* desc) = 0;
    // The name of the type (MEMBERID_NIL) or of the variable with that member id;
    // an unknown member id: TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetDocumentation(MEMBERID memid, Bstr* name) = 0;
    // index counts from 0 below cFuncs; others: TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) = 0;
    // The member's name (a description knows no parameter names): *count is 1, or 0 when
    // max is 0; an unknown member id: TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetNames(MEMBERID memid, Bstr* names, UINT max, UINT* count) = 0;
    // The implemented types of a class, index from 0 below cImplTypes; others:
    // TYPE_E_ELEMENTNOTFOUND.
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** ppTInfo) = 0;

protected:
    ~ITypeInfo() = default;
};
inline constexpr GUID IID_ITypeInfo = ITypeInfo::iid;

struct IProvideClassInfo : IUnknown {
    static constexpr GUID iid = MakeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetClassInfo(ITypeInfo** ppTI) = 0;

protected:
    ~IProvideClassInfo() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo2 : IProvideClassInfo {
    static constexpr GUID iid = MakeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
    virtual HRESULT GetGUID(DWORD dwGuidKind, GUID* pGUID) = 0;

protected:
    ~IProvideClassInfo2() = default;
};
inline constexpr GUID IID_IProvideClassInfo = IProvideClassInfo::iid;
inline constexpr GUID IID_IProvideClassInfo2 = IProvideClassInfo2::iid;

// One variable of a description being made.
struct TypeVariable {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
    VARTYPE vt = VT_VARIANT;
    VARKIND varkind = VAR_DISPATCH;
};

// One function of a description being made.
struct TypeFunction {
    MEMBERID memid = MEMBERID_NIL;
    std::u16string name;
};

// One type a class description implements.
struct TypeImplementation {
    ComPtr<ITypeInfo> type;
    INT flags = 0;
};

// A description of the given kind, name and variables (in the order given). Two variables
// with one member id: E_INVALIDARG.
HRESULT MakeTypeInfo(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                     std::vector<TypeVariable> variables, ITypeInfo** ppTInfo);
// The same with functions and implemented types (for a class); two members of one member id,
// or an implemented type that is null: E_INVALIDARG.
HRESULT MakeTypeInfo(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                     std::vector<TypeVariable> variables, std::vector<TypeFunction> functions,
                     std::vector<TypeImplementation> implemented, ITypeInfo** ppTInfo);

} // namespace Platform
