#pragma once
// The provider's trace, the named log "rp": written only while the log manager has it
// attached to a file, so a disabled trace costs one test. The handle is opened after the log
// manager has started (a handle made earlier would never be attached) and closed once
// nothing writes to it any more.
#include "Components/MediaServer/utils/log.h"

namespace VoxcoreBridge {

void OpenRpTrace();
void CloseRpTrace();

// The trace when it is open and attached, else null.
const utils::log* RpTrace();

} // namespace VoxcoreBridge
