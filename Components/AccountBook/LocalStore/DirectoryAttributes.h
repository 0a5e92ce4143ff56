// Reading and writing attributes of directory entries, and the small translations between
// directory names, DNS names, SID kinds and object types. Stateless; errors are ComError
// (E_FAIL with the texts below unless said otherwise).
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Platform/Security/Account.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::AccountBook {

// The attribute's value; false when the entry has none (E_ADS_PROPERTY_NOT_FOUND) or it is
// empty. Other failures pass through.
bool GetAdsProperty(IDirectoryEntry& entry, std::u16string_view name, AttributeValue* value);
// As text (numbers in decimal); bytes: "Invalid AD attribute type: %1".
bool GetStringAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string* value);
// False becomes "AD attribute not found: %1".
std::u16string GetRequiredStringAttribute(IDirectoryEntry& entry, std::u16string_view name);
void PutStringAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string_view value);
bool GetLongAttribute(IDirectoryEntry& entry, std::u16string_view name, std::int32_t* value);
void PutLongAttribute(IDirectoryEntry& entry, std::u16string_view name, std::int32_t value);
// Bytes that must form a SID ("AD attribute does not contain valid SID: %1").
bool GetSidAttribute(IDirectoryEntry& entry, std::u16string_view name, Platform::Security::Sid* sid);
bool GetStringSidAttribute(IDirectoryEntry& entry, std::u16string_view name, std::u16string* sid);
// "ObjectSid", else "objectSid".
bool GetObjectSid(IDirectoryEntry& entry, Platform::Security::Sid* sid);
bool GetObjectStringSid(IDirectoryEntry& entry, std::u16string* sid);
// False becomes "Could not find object SID attribute".
Platform::Security::Sid GetRequiredObjectSid(IDirectoryEntry& entry);
std::u16string GetRequiredObjectStringSid(IDirectoryEntry& entry);

// The binary form of a SID, as "ObjectSid" holds it, and back (nothing when the bytes are
// not a SID).
std::vector<std::uint8_t> SidToBytes(const Platform::Security::Sid& sid);
std::optional<Platform::Security::Sid> SidFromBytes(const std::vector<std::uint8_t>& bytes);

// The values of the "DC=" components joined with dots ("OU=Sales,DC=corp,DC=local" gives
// "corp.local"); nothing when the name has no "DC=" component.
std::optional<std::u16string> DistinguishedNameToDnsName(std::u16string_view distinguishedName);

// User 1; group, alias and well-known group 2; anything else 0. Takes the SID_NAME_USE
// value (SidType's values, and others such as 9 for a computer).
std::int32_t SidNameUseToObjectType(std::int32_t sidNameUse);

} // namespace KELvo::AccountBook
