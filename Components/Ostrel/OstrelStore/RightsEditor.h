// Recording rights as descriptors: the public access mask callers name and the rights
// letters descriptors hold, and the editor that grants, denies and revokes an account's
// rights on a descriptor whose tail is the global descriptor's entries, inherited.
#pragma once
#include "Platform/Security/AccessCheck.h"
#include "Platform/Security/Sid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Ostrel {

// Public rights: 1 view, 2 listen, 4 delete, 8 change.
inline constexpr std::int32_t kPublicView = 1;
inline constexpr std::int32_t kPublicListen = 2;
inline constexpr std::int32_t kPublicDelete = 4;
inline constexpr std::int32_t kPublicChange = 8;

// Rights letters of descriptors: R 1, W 2, X 4, C 8, D 0x10.
inline constexpr std::uint32_t kLetterR = 0x1;
inline constexpr std::uint32_t kLetterW = 0x2;
inline constexpr std::uint32_t kLetterX = 0x4;
inline constexpr std::uint32_t kLetterC = 0x8;
inline constexpr std::uint32_t kLetterD = 0x10;

// Each public bit adds its letter; other bits are ignored.
std::uint32_t PublicToLetters(std::int32_t publicMask);
// R, X, D and W back to their public bits; C and higher bits are dropped.
std::int32_t LettersToPublic(std::uint32_t letters);

// An entry of a recording descriptor; inherited entries are the global descriptor's,
// copied behind an object's own entries.
struct RecordingAce {
    Platform::Security::AceType type = Platform::Security::AceType::Allow;
    Platform::Security::Sid sid;
    std::uint32_t letters = 0;
    bool inherited = false;

    friend bool operator==(const RecordingAce&, const RecordingAce&) = default;
};
using RecordingAcl = std::vector<RecordingAce>;

enum class RightsEdit { Allow, Deny, Remove };

// The account's string SID; E_FAIL "Assertion failed - ::ConvertStringSidToSid(stringSid,
// & m_pSid)" raised as a ComError when it is not one.
Platform::Security::Sid AccountSid(std::string_view stringSid);

// The edited entries, or nullopt when the account already holds exactly these letters in
// its first own entry of the mode's type (an account without one holds 0): nothing is to
// be stored then. Deny puts the new deny entry first; the current own entries follow except
// the account's entries of the mode's type (all of them when removing); Allow puts the new
// allow entry after them; the base's entries come last, marked inherited. The current
// descriptor's inherited entries are dropped: the base stands for them.
std::optional<RecordingAcl> EditRights(const RecordingAcl* base, const RecordingAcl* current,
                                       const Platform::Security::Sid& sid, std::uint32_t letters, RightsEdit mode);

// The own entries of a descriptor text, in the text's order: "!" for a deny entry, the
// account (an identity name or a string SID) and its letters from "RWXCD" in parentheses,
// all five without them. E_FAIL "Invalid string ACL format" for a text that cannot be
// parsed, E_FAIL "Invalid object ID: <account>" for an account the identities do not list.
RecordingAcl ParseRightsText(std::u16string_view text);
// The own entries as text, in order: the account as its identity name when the identities
// list its SID, else as the SID; the parentheses left out when all five letters are held.
std::u16string RightsText(const RecordingAcl& entries);

// The global descriptor used while the database holds none: every account of the value
// OstrelUsers under the Roles key (split at ",", blanks after a comma skipped, an empty
// token ending the list; a string SID taken as it is, a name through the identities and
// skipped when they do not list it) may view and listen, in the value's order, an account
// listed twice once. None when no account was found or the value is missing.
std::optional<RecordingAcl> DefaultGlobalRights();

// The entries as the platform's access check takes them, in order.
Platform::Security::Acl ToAcl(const RecordingAcl& entries);

} // namespace KELvo::Ostrel
