// Who may place calls through a branch of the numbering tree or through a line, as the
// security page shows and stores it: the stored string ACL turned into the page's list of
// accounts allowed or denied the one right, and back. An empty stored text allows Everyone
// and takes the rights from above (unprotected); an object at the top of the tree (not
// nested) has no such choice and is always stored protected; an emptied list denies
// Everyone. Several objects show their common text, or nothing with a notice when they
// differ.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

struct TrusteeEntry {
    std::u16string account;
    bool deny = false;
    // The rights letters the stored entry names (all of them unless it names some), kept
    // so that an entry the page leaves alone is stored as it was.
    std::uint32_t rights = 0x1F;
    bool operator==(const TrusteeEntry&) const = default;
};

struct SecurityPageState {
    std::vector<TrusteeEntry> entries;
    // The list is the object's own, not taken from above.
    bool isProtected = false;
    // The page offers the protection switch (nested objects only).
    bool showProtection = false;
    // Several objects whose texts differ: the page shows nothing of theirs and says so.
    bool differs = false;
};

// The page for the stored texts of one or several objects. Raises E_FAIL "Invalid string
// ACL format" for a text that is not one.
SecurityPageState ReadSecurityTexts(const std::vector<std::u16string>& texts, bool nested);
// The text to store for the page: the entries ("!" before a denied account, the rights
// group when not all), "!Everyone" for none; empty for a nested object left unprotected (its rights come from above).
std::u16string SecurityTextToStore(const SecurityPageState& page, bool nested);

// The objects a page stores into, inside one edit transaction.
class ISecurityTargets {
public:
    virtual ~ISecurityTargets() = default;
    virtual std::size_t Count() = 0;
    virtual void Begin() = 0;
    // Raises a ComError when the object refuses the text.
    virtual void Write(std::size_t index, const std::u16string& text) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};
// The text into every object in order (an empty text, several objects' unknown common one,
// into none); the first failure rolls all back and is raised again.
void StoreSecurityText(ISecurityTargets& targets, const std::u16string& text);

} // namespace KELvo::ServerConsole
