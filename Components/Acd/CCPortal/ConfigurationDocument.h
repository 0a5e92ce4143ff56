// The call-center configuration as one document: "Configuration" around a property map of
// the distributor's queues, agents, agent-selection algorithms, the call-center options and
// the registered agent and exit-code states; and the change document ("Changes"), applied
// section by section in a fixed order, answered by the changes that failed ("Errors").
//
// The information-server login and password and the agents' PINs are shown to and changed
// by administrators only: the document travels to every supervisor, over a channel that
// does not encrypt it.
#pragma once
#include "Components/Acd/CCPortal/StoredItems.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace KELvo::Acd::Portal {

class CFacadeEnvironment;

// The agent state id of "Logoff" the last document found; the agent controls compare
// against it.
std::atomic<std::int32_t>& LogoffStateId();

struct DocumentContext {
    IACDConnection* connection = nullptr;
    IACDAdministratorSession* administrator = nullptr;
    IACDSupervisorSession* supervisor = nullptr;
    const CFacadeEnvironment* environment = nullptr;
    // The caller's roles (the security library's role mask).
    std::uint32_t roles = 0;
};

// Whether a call-center option is a secret only administrators see and set.
bool IsConnectionSecret(std::u16string_view option);

// The configuration document; raises the first failure of the collections.
Platform::Bstr ReadConfigurationDocument(const DocumentContext& context);

// Applies the change document; the errors document, or a null text when nothing failed.
// Raises for a document that cannot be read and for an option value that cannot be
// converted, with what was applied before staying applied.
Platform::Bstr ApplyChangeDocument(const DocumentContext& context, std::u16string_view changes);

} // namespace KELvo::Acd::Portal
