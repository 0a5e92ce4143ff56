// What Variant needs of IDispatch without including its declaration everywhere.
#pragma once
#include "Platform/Com/Variant.h"

namespace Platform::Detail {

// The IUnknown part of a dispatch pointer (null for null).
IUnknown* DispatchAsUnknown(IDispatch* p) noexcept;
// The dispatch interface of an object, or null when it has none (a counted reference).
IDispatch* QueryDispatch(IUnknown* p) noexcept;
// Reads the object's default member (DISPID 0, property get, no arguments).
HRESULT InvokeDefaultMember(IDispatch* p, Variant* out) noexcept;

} // namespace Platform::Detail
