// How the provider reads a destination address: entries separated by CR LF, each a
// number with an optional subaddress ("|") and name ("^"); the address itself is never
// rewritten.
#pragma once
#include "Platform/Telephony/ServiceProvider.h"

#include <vector>

namespace KELvo {

// lineDevCapFlags and addrCapFlags: the capability flags of the line and address the
// string is dialled on, null when none is given. 0 or a LINEERR_ value; on an error
// entries is empty.
Platform::LONG ParseDialString(const Platform::DWORD* lineDevCapFlags, const Platform::DWORD* addrCapFlags,
                               const char16_t* digits, std::vector<Platform::Telephony::DialInfo>& entries);

} // namespace KELvo
