// The module object of DigitJudges: its class table (the length validator) and the lock
// count its objects hold. The module has no message table: its errors are the system's or
// the configuration reader's.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::DigitJudges {

CModule& Module();

} // namespace KELvo::DigitJudges
