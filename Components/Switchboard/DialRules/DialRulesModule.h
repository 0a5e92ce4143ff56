// The module object of DialRules: its class table (the address translator) and the lock
// count its objects hold. The translator's errors are system codes and the virtual PBX's
// codes, returned without texts of their own, so the module has no message table.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::DialRules {

CModule& Module();

} // namespace KELvo::DialRules
