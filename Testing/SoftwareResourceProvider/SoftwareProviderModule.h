// The module of the software resource provider: one class, registered with the usual keys
// and the categories of active objects and resource providers.
#pragma once
#include "Platform/Com/Module.h"

namespace KELvo::Software {

Platform::ComModule& SoftwareProviderModule();

} // namespace KELvo::Software
