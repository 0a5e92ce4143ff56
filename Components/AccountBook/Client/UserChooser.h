// What the object picker asks of the one who chooses: the users the directory mode lets
// the operator choose from, and the choice. The list window of the consoles is one such
// chooser; tests script theirs.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::AccountBookClient {

// Where a user of the listing comes from.
enum UserPickerScopeType : std::uint32_t {
    kScopeTargetComputer = 0x1,
    kScopeUplevelJoinedDomain = 0x2,
    kScopeDownlevelJoinedDomain = 0x4,
    kScopeEnterpriseDomain = 0x8,
    kScopeGlobalCatalog = 0x10,
    kScopeExternalUplevelDomain = 0x20,
    kScopeExternalDownlevelDomain = 0x40,
    kScopeUserEnteredUplevel = 0x100,
    kScopeUserEnteredDownlevel = 0x200,
};

// One user that may be chosen.
struct UserPickerEntry {
    std::u16string name;      // the display name
    std::u16string path;      // the directory path the picker answers with: "WinNT://domain/name"
                              // for the computer's users, "LDAP://<SID=...>" for the directory's
    std::u16string className; // "user"
    std::u16string upn;       // empty when the directory keeps none
    // kScopeTargetComputer for the computer's own users, kScopeUplevelJoinedDomain for the
    // directory server's.
    std::uint32_t scopeType = kScopeTargetComputer;
};

// A scope whose users could not be listed (its directory cannot be reached): the operator
// is told why and chooses from the other scopes.
struct UserPickerScopeError {
    std::uint32_t scopeType = 0;
    Platform::HRESULT error = 0;
    std::u16string description;
};

// What the operator may choose from: the scopes of the directory mode, on the computer that
// serves the directory, several users at once.
struct UserPickerListing {
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    std::u16string targetComputer;
    std::uint32_t scopeTypes = 0; // UserPickerScopeType bits
    bool multiSelect = true;
    // The computer's users, then (with a domain) the directory server's, each in the order
    // the provider lists them.
    std::vector<UserPickerEntry> users;
    // Scopes left out because their listing failed; never all of them (then nothing is shown
    // and the picker fails with the first error).
    std::vector<UserPickerScopeError> unavailable;
};

class IUserChooser {
public:
    virtual ~IUserChooser() = default;
    // The paths of the chosen users in the order of the choice (entries of the listing),
    // or nothing when the operator cancelled. Runs on the calling thread, without any lock
    // of the directory held.
    virtual std::optional<std::vector<std::u16string>> ChooseUsers(const UserPickerListing& listing) = 0;
};

} // namespace KELvo::AccountBookClient
