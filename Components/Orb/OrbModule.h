// The module object of the manager process: its object map (ActiveObjectManager and
// ConfigEventProxy), the server lock count every object of the process holds a lock on,
// and the registry scripts with the manager's fixed replacement values. When the last
// server reference of the process goes, the module sets the process's stop event, which
// ends the program's wait.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::Orb {

// The one module object: objects hold their Platform::ServerLock on it.
CModule& Module();

} // namespace KELvo::Orb
