// The module object of SettingsMerger: its class table (the merger) and the lock count its
// objects hold.
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo {

CModule& SettingsMergerModule();

} // namespace KELvo
