// The database object's settings as the module finds them on a server: the connection
// string shared with the configuration store, the session limit "Connections" of the
// store's settings object, the guard that keeps that object unchanged while the database
// is open, and the event written when the database cannot be reached.
#pragma once
#include "Components/ProfileStore/PropertyDatabase.h"

#include <memory>
#include <string_view>

namespace KELvo::ProfileStore {

// The event source the module writes under.
inline constexpr std::string_view kEventSourceName = "User Properties Database";
// The name under which the database opens its configuration connection.
inline constexpr char16_t kConfigurationClientName[] = u"User Properties Database";

// The settings over the configuration store (class Configuration, created in process).
std::unique_ptr<IPropertyDatabaseSettings> MakeConfigurationSettings();

// Writes event 0xC0040100 (error, category Startup) with the code as 0x%08lX and the
// description; the source's texts are this module's.
void ReportConnectionEvent(HRESULT hr, const Bstr& description) noexcept;

} // namespace KELvo::ProfileStore
