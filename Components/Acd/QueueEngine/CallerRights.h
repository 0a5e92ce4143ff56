// Who may do what in the distributor. A caller inside the process (no peer token on the
// thread) is the server itself. A caller from another process needs the administrators' or
// the server's role to change configuration (queues, agents, workstations, the global
// properties, administrator sessions), and at least the users' role for anything else.
#pragma once

namespace KELvo::Acd {

bool CallerMayConfigure();
bool CallerMayUse();

// The same as errors: E_ACCESSDENIED.
void RequireConfigurationRights();
void RequireUseRights();

} // namespace KELvo::Acd
