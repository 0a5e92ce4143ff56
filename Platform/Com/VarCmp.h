// Comparing values as Automation compares them (VarCmp, VarBstrCmp): the result is one of
// the VARCMP_ codes, returned as a success HRESULT, or a failure when the two cannot be
// compared.
#pragma once
#include "Platform/Com/Variant.h"

namespace Platform {

enum : HRESULT { VARCMP_LT = 0, VARCMP_EQ = 1, VARCMP_GT = 2, VARCMP_NULL = 3 };
// The one comparison flag the suite passes: letters compare without regard to case.
constexpr ULONG NORM_IGNORECASE = 0x1;

// Strings: a null string equals an empty one; otherwise UTF-16 unit by unit, the shorter
// first when one is the start of the other, and between the same units the one without an
// odd byte first, then by that byte. With NORM_IGNORECASE, Latin and Cyrillic
// letters compare as their lower case. The locale is not consulted: the suite compares
// names and keys, never text for people, so the order is the same on every machine.
HRESULT VarBstrCmp(const Bstr& left, const Bstr& right, LCID lcid, ULONG flags);

// Values (references are followed first):
// - either one VT_NULL: VARCMP_NULL;
// - two strings: VarBstrCmp; a string and VT_EMPTY: the empty value is an empty string;
// - a string and a number (integers, floats, currency, decimal, dates, booleans): the
//   number is less;
// - numbers (VT_EMPTY is 0, a boolean -1 or 0): by value, exactly for integers and
//   currency, as doubles otherwise;
// - objects, arrays, records, errors: DISP_E_TYPEMISMATCH; an unknown type
//   DISP_E_BADVARTYPE.
HRESULT VarCmp(const Variant& left, const Variant& right, LCID lcid, ULONG flags);

} // namespace Platform
