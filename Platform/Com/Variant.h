// Self-describing values that cross interfaces, with the Automation conversion rules.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>

namespace Platform {

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_RECORD = 36,
    VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF,
};

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using DATE = double; // OLE date: days since 1899-12-30, fraction is the time of day
using SCODE = HRESULT;

struct IDispatch;
struct IRecordInfo;
class SafeArray;

// A value of one of the types above. Copying copies strings and arrays and adds a
// reference to objects; the interface members hold their references.
class Variant {
public:
    Variant() = default; // VT_EMPTY
    Variant(const Variant& o);
    Variant(Variant&& o) noexcept;
    Variant& operator=(const Variant& o);
    Variant& operator=(Variant&& o) noexcept;
    ~Variant();

    // Typed constructors; the type is the obvious one (int -> VT_I4, bool -> VT_BOOL, ...).
    Variant(std::int32_t v);
    Variant(std::int64_t v);
    Variant(double v);
    Variant(bool v);
    Variant(const Bstr& v);
    Variant(const char16_t* v);
    Variant(IUnknown* v);
    Variant(IDispatch* v);
    static Variant Null();
    static Variant Error(SCODE code);
    static Variant Date(DATE d);
    static Variant FromUtf8(std::string_view s);

    VARTYPE Type() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    void Clear();

    // Accessors for the held type; calling one for another type is a programming error
    // (checked by assertion). Use ChangeType to convert.
    std::int16_t I2() const; std::int32_t I4() const; std::int64_t I8() const;
    std::uint8_t UI1() const; std::uint16_t UI2() const; std::uint32_t UI4() const; std::uint64_t UI8() const;
    std::int8_t I1() const; float R4() const; double R8() const; DATE Dt() const;
    VARIANT_BOOL Bool() const; SCODE Scode() const; std::int64_t Cy() const; // currency in 1/10000
    const Bstr& Str() const; IUnknown* Unknown() const; IDispatch* Dispatch() const;
    const SafeArray* Array() const; SafeArray* Array();

    // ... the setters and the rest of the members are in the implementation.
    friend bool operator==(const Variant& a, const Variant& b); // same type and value

private:
    VARTYPE vt_ = VT_EMPTY;
    // storage owned by the implementation
    alignas(8) unsigned char data_[24] = {};
};

// Converts src to type vt into dst following the Automation rules (VariantChangeType):
// overflow is DISP_E_OVERFLOW, an impossible conversion DISP_E_TYPEMISMATCH, a bad type
// DISP_E_BADVARTYPE; objects convert through their default member (DISPID 0).
HRESULT ChangeType(Variant& dst, const Variant& src, VARTYPE vt);

} // namespace Platform
