// The module object of SetupKit: its class table (the install helper, the security
// descriptor helper, the configuration helper) and the lock count its objects hold.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::SetupKit {

KELvo::CModule& Module();

} // namespace KELvo::SetupKit
