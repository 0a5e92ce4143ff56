// The user profile: what a new normal user gets. The root's "UserProfiles" holds profiles
// by name (only "Default" is used); a profile lists its service line entries in
// "UserVirtualLines" (each: "ServiceName" the service's ID, "NumberSuffix", "Restrictions"
// 0 everybody / 1 the user alone / else as created, a per-language "Description" in which
// %1 is the user's display name), names the lines every user gets in "Default" and the
// voice-mail lines in "VoiceMail" (lists cut at ",.;:/\+-*^%$#@!|?<>"), and holds the user
// properties a new user starts with in "UserProperties".
//
// Every operation runs under the connection's lock of its caller and raises its failure;
// nothing is undone: configuration changes stay in the transaction, user properties are
// written at once.
#pragma once
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"
#include "Components/ProfileStore/ProfileStore.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace KELvo {

class CtkConnection;
class CtkUser;

struct CtkProfileEntry {
    std::u16string name;
    ComPtr<IConfigObject> config;
    Bstr serviceName;
    Bstr numberSuffix;
    std::int32_t restrictions = 0;
};

struct CtkUserProfile {
    ComPtr<IConfigObject> profile;
    std::vector<CtkProfileEntry> entries; // in element order, when asked for
};

inline constexpr std::u16string_view kDefaultProfileName = u"Default";

// A missing "UserProfiles", profile or "UserVirtualLines" is the store's failure.
CtkUserProfile LoadUserProfile(CtkConnection& connection, std::u16string_view profileName, bool withEntries);

// The lines of the list (the profile's property of that name), in list order: a virtual
// PBX line per entry, described and protected as the entry says. A name without an entry
// fails with E_UNEXPECTED after the lines before it were made. Ends by deriving the
// service line addresses when the user has a personal attendant.
void CreateProfileServiceLines(CtkUser& user, std::u16string_view listProperty);
// The user's lines of the list's services, from the user and from the virtual PBX; names
// without an entry are passed over.
void RemoveProfileServiceLines(CtkUser& user, std::u16string_view listProperty);
// Every user line whose entry has a number suffix gets the user virtual line prefix, the
// personal attendant's primary address and the suffix (none without a primary address).
// A line whose service has no entry fails with E_UNEXPECTED; a line without a service is
// passed over.
void UpdateServiceLineAddresses(CtkUser& user, ICtkSwitchboardVirtualLine* personalAttendant);
// The profile's "UserProperties" into the user's property group, in one batch.
void CopyProfileUserProperties(CtkUser& user);
// Attaches the virtual PBX line of the named service type to the user; S_FALSE when the
// virtual PBX has none.
HRESULT AddServiceLine(CtkUser& user, const Bstr& serviceName);

// The object's properties into the folder: integers (those named "_bool_" and a name as
// the flag of that name), texts, objects as sub-folders; other types are passed over.
void CopyPropertiesToFolder(IPropertyGroup* group, const Bstr& folder, IConfigObject* source);

} // namespace KELvo
