// Shutting the call distributor down before the server goes: on a connection made for the
// purpose, when the distributor's connection class is registered at all.
#pragma once

namespace KELvo::Starter {

// Looks up the ProgID of ACDConnection; without one the distributor is not installed and
// is left alone. Else creates a connection on the running distributor (a distributor that
// does not run is left alone: nothing is started) and calls its Shutdown, whose result does
// not matter: only its return does.
void ShutDownCallDistributor() noexcept;

} // namespace KELvo::Starter
