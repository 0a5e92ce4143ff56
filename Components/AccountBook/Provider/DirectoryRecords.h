// Directory object records: how one user or group (a property map with fixed keys) and
// lists of them cross the provider interface as text, and the input maps of creation and
// change. The namespaces fill the records; this is their text form.
//
//   record   <PropertyMap>items</PropertyMap>
//   list     <PropertyMap>CR LF unnamed Node items, one record each</PropertyMap>
//
// Keys of a record (case-sensitive): "ObjectType", "ID", "SID", "DisplayName",
// "Description" for every object, and "LoginName", "AccountName" for users. Input maps
// carry "DisplayName", "Description", "LoginName", "Password", "OldPassword"; the
// passwords are never returned nor written anywhere.
#pragma once
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/Bstr.h"

#include <string_view>

namespace KELvo::AccountBook {

inline constexpr std::u16string_view kKeyObjectType = u"ObjectType";
inline constexpr std::u16string_view kKeyID = u"ID";
inline constexpr std::u16string_view kKeySID = u"SID";
inline constexpr std::u16string_view kKeyDisplayName = u"DisplayName";
inline constexpr std::u16string_view kKeyDescription = u"Description";
inline constexpr std::u16string_view kKeyLoginName = u"LoginName";
inline constexpr std::u16string_view kKeyAccountName = u"AccountName";
inline constexpr std::u16string_view kKeyPassword = u"Password";
inline constexpr std::u16string_view kKeyOldPassword = u"OldPassword";

// One record as its element, without line breaks.
Platform::Bstr RecordText(const CPropertyMap& record);
// A list (a map of unnamed Node items) as its element, a CR LF after the start tag; an
// empty list is the start tag, CR LF and the end tag.
Platform::Bstr ListText(const CPropertyMap& list);
// The map of one "PropertyMap" element; the property-map library's errors pass on.
CPropertyMapPtr ParseMapText(const Platform::Bstr& text);

} // namespace KELvo::AccountBook
