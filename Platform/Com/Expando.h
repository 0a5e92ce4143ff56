// A property bag reached late-bound through IDispatchEx: scripts and callers add
// properties by name (GetDispID with fdexNameEnsure), set them with a property put,
// read them with a property get, delete them and enumerate them in the order they
// were added.
//
// Names compare without regard to case unless fdexNameCaseSensitive is given, and
// keep the spelling they were added with. A DISPID is never given to another name,
// not even after its member was deleted, so a caller holding an old id cannot reach
// a newer member. Every member is a property: a get (or a method call without
// arguments) reads it, a put or put-by-reference replaces it.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

namespace Platform {

ComPtr<IDispatchEx> MakeExpando();

} // namespace Platform
