// Which connection string the call log viewer opens the call log with.
#pragma once
#include "Platform/Base/Hresult.h"

#include <string>

namespace KELvo::Tally {

// The first readable of: the configuration's SnapinConnectString (the viewer's own), the call
// logger's ConnectString (where the server writes the log when it is set), the
// configuration's ConnectString. A value of 1024 UTF-16 units or more is refused and the next
// one tried. When none can be read, the registry error of the last one as an HRESULT.
Platform::HRESULT ReadCallLogConnectString(std::string& out);

} // namespace KELvo::Tally
