// Self-describing values that cross interfaces, with the Automation conversion rules.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <string_view>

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

// A value of one of the types above. Copying copies strings, arrays and records and adds
// a reference to objects; the interface members hold their references.
//
// Arrays are VT_ARRAY | element type and own their SafeArray. Records (VT_RECORD) own a
// copy of the record data made through its IRecordInfo. VT_BYREF values point at
// storage the caller owns (out arguments); they are copied as pointers.
class Variant {
public:
    Variant() noexcept {} // VT_EMPTY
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
    // Narrow text would otherwise become a VT_BOOL; use FromUtf8.
    Variant(const char* v) = delete;
    Variant(IUnknown* v);
    Variant(IDispatch* v);
    static Variant Null();
    static Variant Error(SCODE code);
    static Variant Date(DATE d);
    static Variant FromUtf8(std::string_view s);
    // Takes the array over; the type is VT_ARRAY | its element type.
    static Variant FromArray(SafeArray array);
    // A copy of the record data (RecordCreateCopy of info).
    static Variant Record(IRecordInfo* info, const void* data);
    // A reference to storage of type vt (without VT_BYREF) that the caller keeps alive.
    static Variant ByRef(VARTYPE vt, void* p);

    VARTYPE Type() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    bool IsNull() const { return vt_ == VT_NULL; }
    bool IsArray() const { return (vt_ & VT_ARRAY) != 0; }
    void Clear() noexcept;

    // Setters: replace the value with one of the named type.
    Variant& SetI1(std::int8_t v); Variant& SetI2(std::int16_t v); Variant& SetI4(std::int32_t v);
    Variant& SetI8(std::int64_t v); Variant& SetUI1(std::uint8_t v); Variant& SetUI2(std::uint16_t v);
    Variant& SetUI4(std::uint32_t v); Variant& SetUI8(std::uint64_t v); Variant& SetInt(std::int32_t v);
    Variant& SetUInt(std::uint32_t v); Variant& SetR4(float v); Variant& SetR8(double v);
    Variant& SetCy(std::int64_t v); Variant& SetDate(DATE v); Variant& SetBool(bool v);
    Variant& SetError(SCODE v); Variant& SetStr(Bstr v);
    Variant& SetUnknown(IUnknown* v); Variant& SetDispatch(IDispatch* v);
    Variant& SetArray(SafeArray array);

    // Accessors for the held type; calling one for another type is a programming error
    // (checked by assertion). Use ChangeType to convert.
    std::int16_t I2() const; std::int32_t I4() const; std::int64_t I8() const;
    std::uint8_t UI1() const; std::uint16_t UI2() const; std::uint32_t UI4() const; std::uint64_t UI8() const;
    std::int8_t I1() const; float R4() const; double R8() const; DATE Dt() const;
    VARIANT_BOOL Bool() const; SCODE Scode() const; std::int64_t Cy() const; // currency in 1/10000
    std::int32_t Int() const; std::uint32_t UInt() const;
    const Bstr& Str() const; IUnknown* Unknown() const; IDispatch* Dispatch() const;
    const SafeArray* Array() const; SafeArray* Array();
    IRecordInfo* RecordInfo() const; void* RecordData() const;
    void* ByRefPointer() const;
    // The value this variant stands for: what the storage of a VT_BYREF variant holds,
    // following references to variants; any other variant is copied. E_INVALIDARG for a
    // null reference, DISP_E_BADVARTYPE for storage of a type only held by value here
    // (arrays, records). out may be this variant.
    HRESULT Dereference(Variant* out) const;

    friend bool operator==(const Variant& a, const Variant& b); // same type and value

private:
    void CopyFrom(const Variant& o);

    VARTYPE vt_ = VT_EMPTY;
    union Storage {
        std::int64_t i8;
        std::uint64_t ui8;
        std::int32_t i4;
        std::uint32_t ui4;
        std::int16_t i2;
        std::uint16_t ui2;
        std::int8_t i1;
        std::uint8_t ui1;
        float r4;
        double r8;
        Bstr* str;
        IUnknown* unk; // VT_UNKNOWN, and the IUnknown of a VT_DISPATCH
        SafeArray* array;
        void* byref;
        struct { void* data; IRecordInfo* info; } record;
    } u_{};
    IDispatch* disp_ = nullptr; // VT_DISPATCH only
};

// Converts src to type vt into dst following the Automation rules (VariantChangeType):
// overflow is DISP_E_OVERFLOW, an impossible conversion DISP_E_TYPEMISMATCH, a bad type
// DISP_E_BADVARTYPE; objects convert through their default member (DISPID 0). dst is
// left alone on failure and may be src itself. The rules in detail head ChangeType.cpp.
// Flag: booleans become the words "True"/"False" rather than "-1"/"0".
constexpr unsigned short VARIANT_ALPHABOOL = 0x2;
HRESULT ChangeType(Variant& dst, const Variant& src, VARTYPE vt, unsigned short flags = 0);

} // namespace Platform
