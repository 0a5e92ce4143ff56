// The starter service's texts live in a module of their own: the service program also
// carries the active object manager, whose message table uses some of the same ids.
#pragma once
#include "Platform/EventLog/MessageTable.h"

namespace KELvo::Starter {

// The module holding the starter service's message and string tables.
Platform::EventLog::ModuleHandle StarterTextsModule();

} // namespace KELvo::Starter
