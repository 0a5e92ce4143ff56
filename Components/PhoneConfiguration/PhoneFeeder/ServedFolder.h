// Opening a requested file beneath the folder it is served from. Requests arrive lower-cased
// and Linux names are case-sensitive: a name is looked up exactly first, then component by
// component as the entry equal to it without regard to case (the first in name order).
// Nothing outside the folder is ever opened: symbolic links and ".." that would lead out fail.
#pragma once
#include <string>

namespace KELvo::Tftp {

// An open read-only descriptor of the regular file `name` (relative, "/" separated) beneath
// `folder`, or -1 with errno set.
int OpenBeneath(const std::string& folder, const std::string& name);

} // namespace KELvo::Tftp
