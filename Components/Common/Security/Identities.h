// Account IDs: the suite names its accounts ("KelvoAdmins", "LineBridge", ...) instead of
// SIDs. The suite's Identities key maps each account ID to a string SID; an account ID may
// also be a string SID itself. The key is read through a process-wide cache that is rebuilt
// whenever the key changes, so edits take effect at the next lookup in every process.
#pragma once
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <map>
#include <string>
#include <string_view>

namespace KELvo::Security {

inline constexpr std::string_view kIdentitiesKey = "Identities";

// The account IDs the suite itself knows, in this order (1 to 5 in the identities table).
inline constexpr const char16_t* kWellKnownAccountIDs[5] = {
    u"KelvoUsers", u"KelvoAdmins", u"LineBridge", u"KelvoInternalAnonymous", u"KelvoExternalAnonymous",
};

// Account ID to string SID and back, both compared exactly (case-sensitive).
class CAccountMap : public RCPtr::RCObjectBase {
public:
    // A later pair replaces an earlier one with the same key, in both directions.
    void Set(const std::u16string& accountID, const std::u16string& stringSid);
    const std::u16string* FindSid(std::u16string_view accountID) const;
    const std::u16string* FindAccountID(std::u16string_view stringSid) const;

private:
    std::map<std::u16string, std::u16string, std::less<>> m_idToSid;
    std::map<std::u16string, std::u16string, std::less<>> m_sidToId;
};

// Builds the map from the key: every string value with a non-empty name and text, in the
// key's order, until the first value whose name exceeds 255 characters or whose data
// exceeds 256 bytes.
RCPtr::Ptr<CAccountMap> BuildAccountMap(const Platform::Registry::Key& identities);

// Bracket every use of the identities cache. The first user opens the Identities key; when
// it is missing, HRESULT_FROM_WIN32 of the failure is raised.
void AcquireIdentitiesCache();
void ReleaseIdentitiesCache();
// The current map (rebuilt when the key changed); between Acquire and Release.
RCPtr::Ptr<CAccountMap> GetIdentitiesMap();

// True when the text starts with "S-" (capital S) and is a valid SID text.
bool IsStringSid(std::u16string_view text);

// The string SID of an account ID: the ID itself when it is a string SID (the settings are
// not read), else its SID from the Identities key. *out is null first; false (and null) for
// an empty ID or one the key does not list.
bool AccountIDToStringSid(std::u16string_view accountID, Platform::Bstr* out);

// The account ID listed for a string SID, else the SID text itself; false (and null) when
// the text is not a string SID.
bool StringSidToAccountID(std::u16string_view stringSid, Platform::Bstr* out);

} // namespace KELvo::Security
