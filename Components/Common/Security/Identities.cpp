/*
 * Translates between account IDs and string SIDs through two maps filled from one registry key.
 * BuildAccountMap makes a CAccountMap, the shared cache keeps it and rebuilds it when the key's
 * last-write time moves, and the two lookup functions take the current map inside a CCacheUse
 * scope. A map is filled only while it is being built, so lookups read it without a lock.
 */
#include "Components/Common/Security/Identities.h"

#include "Components/Common/Security/RegistryCache.h"
#include "Components/Common/Security/SystemHelpers.h"
#include "Platform/Registry/Text.h"

namespace KELvo::Security {

using Platform::Bstr;
using namespace Platform::Registry;

// Two IDs listed for one SID both resolve forwards, while the reverse lookup gives the one set
// last.
void CAccountMap::Set(const std::u16string& accountID, const std::u16string& stringSid)
{
    m_idToSid.insert_or_assign(accountID, stringSid);
    m_sidToId.insert_or_assign(stringSid, accountID);
}

const std::u16string* CAccountMap::FindSid(std::u16string_view accountID) const
{
    auto it = m_idToSid.find(accountID);
    return it == m_idToSid.end() ? nullptr : &it->second;
}

const std::u16string* CAccountMap::FindAccountID(std::u16string_view stringSid) const
{
    auto it = m_sidToId.find(stringSid);
    return it == m_sidToId.end() ? nullptr : &it->second;
}

namespace {

constexpr std::size_t kMaxNameChars = 255;  // a 256-character buffer with its terminator
constexpr std::size_t kMaxDataBytes = 256;

CSharedRegistryCache<CAccountMap>& IdentitiesCache()
{
    static CSharedRegistryCache<CAccountMap> cache(std::string(kIdentitiesKey), &BuildAccountMap);
    return cache;
}

} // namespace

RCPtr::Ptr<CAccountMap> BuildAccountMap(const Key& identities)
{
    RCPtr::Ptr<CAccountMap> map(new CAccountMap);
    for (DWORD index = 0;; ++index) {
        std::string name;
        ValueData data;
        if (identities.EnumValue(index, name, &data, StringBytes::Utf16) != ERROR_SUCCESS)
            break;
        std::u16string wideName = Text::Utf8ToUtf16Lossy(name);
        if (wideName.size() > kMaxNameChars || data.bytes.size() > kMaxDataBytes)
            break;
        if (data.type != REG_SZ || wideName.empty())
            continue;
        std::u16string sid = Utf16TextOf(data.bytes);
        if (sid.empty())
            continue;
        map->Set(wideName, sid);
    }
    return map;
}

void AcquireIdentitiesCache() { IdentitiesCache().Acquire(); }
void ReleaseIdentitiesCache() { IdentitiesCache().Release(); }
RCPtr::Ptr<CAccountMap> GetIdentitiesMap() { return IdentitiesCache().GetMap(); }

bool IsStringSid(std::u16string_view text)
{
    // The length test comes first so that both index reads are in range; a text starting with "s-"
    // fails before IsValidStringSid is asked.
    return text.size() >= 2 && text[0] == u'S' && text[1] == u'-' && IsValidStringSid(text);
}

bool AccountIDToStringSid(std::u16string_view accountID, Bstr* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    *out = Bstr();
    if (accountID.empty())
        return false;
    if (IsStringSid(accountID)) {
        *out = Bstr(accountID);
        return true;
    }
    // The SID pointer found below points into the map, so the text must be copied to *out while
    // the map reference is held.
    CCacheUse<CAccountMap> use(IdentitiesCache());
    RCPtr::Ptr<CAccountMap> map = use.GetMap();
    if (const std::u16string* sid = map->FindSid(accountID)) {
        *out = Bstr(*sid);
        return true;
    }
    return false;
}

bool StringSidToAccountID(std::u16string_view stringSid, Bstr* out)
{
    KELVO_ASSERT_ARG(out != nullptr);
    *out = Bstr();
    // Tested before the cache is touched, so a malformed text gives false even when the Identities
    // key is missing.
    if (!IsStringSid(stringSid))
        return false;
    CCacheUse<CAccountMap> use(IdentitiesCache());
    RCPtr::Ptr<CAccountMap> map = use.GetMap();
    const std::u16string* id = map->FindAccountID(stringSid);
    *out = Bstr(id ? std::u16string_view(*id) : stringSid);
    return true;
}

} // namespace KELvo::Security
