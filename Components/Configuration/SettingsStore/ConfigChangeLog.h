// A connection's log of its own writes, for in-process callers that keep what they read of
// many objects between calls (CStoreSession::ChangeEpoch and ChangedSince): asked of an
// IConfigConnection of this store; other implementations do not answer it.
#pragma once
#include "Platform/Com/Unknown.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

struct IConfigChangeLog : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{D5543527-16FC-44A7-912A-883DBF460747}");
    // Changes whenever what the connection reads may change other than by its own writes.
    virtual std::uint64_t ChangeEpoch() = 0;
    // Appends the identities of the objects written since the position (in this epoch,
    // recorded from the first call of the epoch on); gives the position after them.
    virtual std::uint64_t ChangedSince(std::uint64_t position, std::vector<std::u16string>& identities) = 0;
};

} // namespace KELvo
