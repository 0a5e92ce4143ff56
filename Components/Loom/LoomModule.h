// The module object of Loom: its class table (EventObject, ContextObject) and the lock count
// that every live object and lock token holds. The module has no message table: the texts
// of its errors are the system's.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::Loom {

CModule& Module();

// The boundary of a method that failed with hr: sets the thread's error information to the
// code's text and returns hr; a success passes unchanged and leaves the information alone.
HRESULT ReportResult(HRESULT hr) noexcept;

} // namespace KELvo::Loom
