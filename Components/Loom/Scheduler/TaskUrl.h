// The only names a task may give its active object: the manager's display names
// "KELvo.ORB:" followed by a configuration path, or by "!" and an identifier in braces.
// Any other name would let a client make the scheduler bind whatever object it liked.
#pragma once
#include "Platform/Com/Bstr.h"

namespace KELvo::Scheduler {

// Throws ComError E_INVALIDARG with a description saying what is accepted.
void CheckTaskUrl(const Platform::Bstr& url);

} // namespace KELvo::Scheduler
