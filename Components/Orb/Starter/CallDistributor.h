// Shutting the call distributor down before the server goes: on a connection made for the
// purpose, when the distributor's connection class is registered at all.
#pragma once

namespace KELvo::Starter {

// Looks up the ProgID of ACDConnection; without one the distributor is not installed and
// is left alone. Else creates a connection and calls its Shutdown, whose result does not
// matter: only its return does.
void ShutDownCallDistributor() noexcept;

} // namespace KELvo::Starter
