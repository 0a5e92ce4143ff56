// The security of settings keys, as set-up scripts read and write it in SDDL text.
//
// The settings store keeps no access list per key: every key of a hive has the access of
// the hive's file. Reading a key's security therefore answers the file's real access as a
// DACL (its owner, its group, others), and writing one succeeds only when the text asks for
// exactly that access; anything else cannot be had and is refused as not supported.
//
// Key paths: a root name ("HKLM", "HKEY_LOCAL_MACHINE", ... compared case-sensitively),
// then any number of backslashes, then the subkey path (empty: the root key itself).
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/AccessCheck.h"

#include <string_view>

namespace KELvo::SetupKit {

// Opens the key the path names (never creating it). Raises ComError: E_INVALIDARG with its
// text for an unknown root, ERROR_NOT_SUPPORTED for the users and current-configuration
// roots the store has not, the open's Win32 error as an HRESULT.
Platform::Registry::Key OpenKeyOfPath(std::u16string_view keyName, Platform::Registry::RootKey* root);

// The access every key of the root's hive has, as a DACL.
Platform::Security::Acl HiveAccess(Platform::Registry::RootKey root);

// GetRegistrySD and SetRegistrySD; they raise ComError.
Platform::Bstr GetKeySecurity(std::u16string_view keyName);
void SetKeySecurity(std::u16string_view keyName, std::u16string_view sddl);

} // namespace KELvo::SetupKit
