// Automation values inside message bodies: a u16 type, then the payload. Objects travel as
// identifiers of one of the connection's object tables, which the caller hands in.
//
// Reading never trusts the body: every length and count is checked against the bytes left
// before anything is allocated, and values nest at most kMaxValueDepth deep.
#pragma once
#include "Components/ClientServer/RemoteLink/Wire.h"
#include "Platform/Com/Variant.h"

namespace KELvo::RemoteLink {

inline constexpr int kMaxValueDepth = 32;

// The 0x400C form that stands for an argument passed by reference.
inline constexpr Platform::VARTYPE kVariantByRef = Platform::VT_VARIANT | Platform::VT_BYREF;

// The object table a value is written against or read from.
class IValueTable {
public:
    // The identifier of the object (registering it when new); raises E_NOINTERFACE when the
    // object is not of the table's family.
    virtual std::uint32_t Register(Platform::IUnknown* object) = 0;
    // The object of an identifier; raises E_FAIL when the table has no such entry.
    virtual Platform::ComPtr<Platform::IUnknown> Resolve(std::uint32_t id) = 0;

protected:
    ~IValueTable() = default;
};

// The bytes that writing the value takes, its 2 type bytes included.
std::size_t ValueSize(const Platform::Variant& value);
void WriteValue(BodyWriter& out, const Platform::Variant& value, IValueTable& table);
// Reads one value; a VT_VARIANT or 0x400C wrapper collapses into the value it carries.
void ReadValue(BodyReader& in, IValueTable& table, Platform::Variant* out);

} // namespace KELvo::RemoteLink
