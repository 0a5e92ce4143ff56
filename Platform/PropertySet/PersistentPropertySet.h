// The class PersistentPropertySet: a free-threaded set of named values in the order of
// their first put, saved to and loaded from the text form of PropertySetText.h.
#pragma once
#include "Platform/PropertySet/PropertySet.h"

#include "Platform/Com/ClassFactory.h"

namespace Platform::PropertySet {

// The class's creator (aggregation allowed).
HRESULT CreatePersistentPropertySet(IUnknown* outer, REFIID riid, void** ppv);
// The module, on which every set holds a server lock while it lives.
ServerLockSink& ModuleLocks();

} // namespace Platform::PropertySet
