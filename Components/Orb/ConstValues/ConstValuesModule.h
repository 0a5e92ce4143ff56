// The module object of ConstValues: its class table (the seven value classes) and the lock
// count every value object, collection object, enumerator and key-value pair holds a lock on.
// The module has no message table: the texts of its own errors are the system's.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::Values {

CModule& Module();

} // namespace KELvo::Values
