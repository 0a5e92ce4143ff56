// The live distributor's connection class for the cases, kept in a translation unit of its
// own: its header and the number check's bring two type libraries that name one category.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

namespace KELvo::Outbound::Planner::Tests {

// A new connection onto the process's distributor (a class factory's body).
Platform::HRESULT CreateLiveConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
// Serves the distributor's connection class in the process, with stand-ins of the remote
// accessor and the facade engine the distributor starts, until StopServingLiveConnections.
void ServeLiveConnections(Platform::DWORD* cookie);
void StopServingLiveConnections(Platform::DWORD cookie);

} // namespace KELvo::Outbound::Planner::Tests
