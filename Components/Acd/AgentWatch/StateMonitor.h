// The agent state monitor: the active object that the distributor tells of every new agent
// session, and that holds what the session handlers share (the distributor connection, the
// user locator, the service locator, the address translator, the service blocks, the prompt
// store) and the registered numbers of the module's custom states.
#pragma once
#include "Components/Acd/AgentWatch/AgentWatch.h"
#include "Components/Acd/Common/AcdStateNames.h"

#include <string_view>

namespace KELvo::Acd {

// The source of every event the monitor writes.
inline constexpr std::string_view kAgentHandlerEventSource = "ACD Agent Handler";

// Message ids the monitor raises or writes.
inline constexpr Platform::HRESULT kObsoleteSettingsWarning = static_cast<Platform::HRESULT>(0x80040566);

// The module's custom states with the numbers the distributor gave at the last load; read
// by every handler without a lock.
CCustomStates& ModuleStates();

// The class's creator (its class object's CreateInstance): not aggregatable.
Platform::HRESULT CreateStateMonitor(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Acd
