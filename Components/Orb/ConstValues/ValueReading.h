// How the value classes read their configuration: one required property through the
// manager's reader, and the unwrapping of a value object met among the values read.
#pragma once
#include "Components/Orb/ConstValues/ConstValues.h"

namespace KELvo::Values {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The property `name`, required (a missing one fails with the reader's property-not-found
// error), converted to `type` (VT_EMPTY: as stored). A failure raises the reader's HRESULT,
// with the reader's error information when the reader vouches for it.
Variant ReadProperty(IConfigObjectReader* reader, const Bstr& name, Platform::VARTYPE type);

// A value read as stored, made fit to keep: an object becomes VT_UNKNOWN, and an object
// that answers IValue is replaced by its value (one level only, so a collection or a pair
// stays an object). Failures raise.
void UnwrapValue(Variant& value);

// ReadProperty as stored, then UnwrapValue.
Variant ReadFreeValue(IConfigObjectReader* reader, const Bstr& name);

// The text up to its first NUL, as a zero-terminated copy keeps it; null stays null.
Bstr ZeroTerminated(const Bstr& text);

} // namespace KELvo::Values
