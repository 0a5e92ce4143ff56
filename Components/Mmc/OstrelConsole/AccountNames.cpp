/*
 * Finds the name to show for an account by trying sources in a fixed order: the id is first made
 * into SID text, then the user directory is asked, then the system, and the SID text itself is the
 * last resort. The two helpers report a miss as an empty string, so one test after each call
 * decides whether to go on to the next source.
 */
#include "Components/Mmc/OstrelConsole/AccountNames.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Security/Identities.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Security/Account.h"

#include <exception>

namespace KELvo::OstrelConsole {

namespace {

using Platform::Bstr;

std::u16string DirectoryName(IAccountBook* directory, const Bstr& sid)
{
    if (!directory) return {};
    Platform::ComPtr<IUdObject> found;
    // S_OK is compared exactly: another success code counts as not found, and so does S_OK without
    // an object.
    if (directory->FindObject(UD_OBJECT_TYPE_UNKNOWN, UD_ID_TYPE_SID, sid, found.Put()) != Platform::S_OK || !found)
        return {};
    Bstr name;
    if (Platform::FAILED(found->get_DisplayName(&name))) return {};
    return std::u16string(name.View());
}

std::u16string SystemName(const Bstr& sid)
{
    const auto parsed = Platform::Security::Sid::TryParse(sid.Utf8());
    if (!parsed) return {};
    try {
        const auto account = Platform::Security::TryLookupAccountSid(*parsed);
        if (!account) return {};
        const std::string name = account->domain.empty() ? account->name : account->domain + "\\" + account->name;
        return Platform::Utf8ToUtf16(name);
    } catch (const std::exception&) {
        // A source that cannot answer only moves the name on to the SID text.
        return {};
    }
}

} // namespace

std::u16string AccountDisplayName(std::u16string_view accountId, IAccountBook* directory)
{
    Bstr sid;
    if (!Security::AccountIDToStringSid(accountId, &sid))
        throw Platform::ComError(Platform::E_FAIL,
                                 std::string_view("Assertion failed - KELvo::Security::AccountIDToStringSid( _sidStr, &sidStr )"));
    // An empty display name falls through as well, so a directory user without one can still get
    // the system's name.
    if (std::u16string name = DirectoryName(directory, sid); !name.empty()) return name;
    if (std::u16string name = SystemName(sid); !name.empty()) return name;
    // The directory's and the system's failures leave no error behind for the caller.
    Platform::SetErrorInfo(0, nullptr);
    return std::u16string(sid.View());
}

} // namespace KELvo::OstrelConsole
