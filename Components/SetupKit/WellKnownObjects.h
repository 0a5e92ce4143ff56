// Directory objects as set-up scripts hold them, and the well-known object entries of a
// container.
//
// A directory object is a late-bound object over one entry of the domain, opened through
// the helpers' directory connection. It answers
//   Get(name)                  the attribute's first value
//   GetEx(name)                every value, as an array of variants
//   PutEx(control, name, arr)  3 appends the array's texts, 4 deletes them, 1 clears the
//                              attribute, 2 replaces its values (pending until SetInfo)
//   SetInfo()                  writes the pending changes (one LDAP modify) and reads the
//                              entry again
// An attribute without values fails Get and GetEx with E_ADS_PROPERTY_NOT_FOUND.
//
// "otherWellKnownObjects" holds DN-with-binary texts "B:<count>:<hex>:<dn>", the count
// being the number of hex digits.
#pragma once
#include "Components/SetupKit/DirectoryCheck.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"

namespace KELvo::SetupKit {

// The object at the path (relative to the domain's root path when `relative`); null when
// the directory has no such object. Other failures raise ComError.
Platform::ComPtr<Platform::IDispatch> OpenDirectoryObject(DirectoryConnection& connection, std::u16string_view path,
                                                          bool relative);

Platform::HRESULT AddWellKnownObject(Platform::IDispatch* container, const Platform::Bstr& wkguid,
                                     const Platform::Bstr& distinguishedName);
Platform::HRESULT RemoveWellKnownObject(Platform::IDispatch* container, const Platform::Bstr& wkguid);

} // namespace KELvo::SetupKit
