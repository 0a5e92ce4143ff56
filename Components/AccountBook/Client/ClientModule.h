// The module object of the directory client: its object map (the creatable class
// AccountBook with its registry script) and the server lock count every object of the
// client holds a lock on. The deliverable exports its entry points (ClientEntryPoints.cpp);
// the tests use the same object in process.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::AccountBookClient {

// The one module object: objects hold their Platform::ServerLock on it.
CModule& Module();

} // namespace KELvo::AccountBookClient
