#pragma once
// The class objects this process registered (CoRegisterClassObject), looked up alone: for
// callers that must reach a class only where it runs already.
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Guid.h"

namespace Platform {

// The class object this process registered for the class (a single-use one is taken out as
// a creation would take it); REGDB_E_CLASSNOTREG when there is none. Nothing is loaded or
// started.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv);

} // namespace Platform
