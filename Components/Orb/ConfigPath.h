// Naming configuration objects: configuration paths resolved from the root object, and
// object identifiers as GUIDs.
//
// A path is a text of segments separated by back or forward slashes in any mix; each
// segment names a property whose value is a configuration object, the first one read on
// the connection's root object. Empty segments (leading, trailing or doubled separators)
// are skipped, so an empty path, or one of separators only, names the root.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ComPtr.h"

#include <string_view>

namespace KELvo::Orb {

// The object the path names. Raises (ComError): E_UNEXPECTED when the root cannot be read
// or a segment's value is not an object; the store's E_CFG_PROPERTY_NOT_FOUND (0x80040500)
// when a segment names no property; E_FAIL for any other failure to read a segment; the
// query's code when a value is not a configuration object.
Platform::ComPtr<IConfigObject> ResolveConfigPath(IConfigConnection* connection, std::u16string_view path);

// The configuration object's identifier; raises with the object's own error information
// when it cannot be read, and the parse's code when it is not a GUID in registry form.
Platform::GUID ConfigObjectId(IConfigObject* object);

} // namespace KELvo::Orb
