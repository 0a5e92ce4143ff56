// The snap-in's entries in the console document, kept in the framework's persisted bag:
// "CCComputer" and "CCUser" (text, when the snap-in learnt them) and "Primary" (VT_BOOL, true
// for a snap-in that no other snap-in hosts). Entries of a loaded document that the snap-in
// does not know stay in the bag and are written back.
#pragma once
#include "Components/Mmc/ConsoleUi/PersistStreamImpl.h"

#include <optional>
#include <string>

namespace KELvo::QueueConsole {

inline constexpr char16_t kPrimaryEntry[] = u"Primary";

struct ConnectionEntries {
    std::optional<std::u16string> computer, user;
    bool primary = false;
};

// Before a save: the names the property store holds go into the bag (dirty only when a
// value changed), and "Primary" is true unless a parent snap-in hosts this one.
void PutConnectionEntries(CPersistStreamImpl& bag, const ConnectionEntries& entries);
// After a load: the names found, and whether "Primary" is present and true (then the
// snap-in connects).
ConnectionEntries GetConnectionEntries(const CPersistStreamImpl& bag);

} // namespace KELvo::QueueConsole
