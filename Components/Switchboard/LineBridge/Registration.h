// Setting the provider up with the telephony service: self-registration in the provider
// list and the install and remove entries the list's functions call. The provider's
// name everywhere is its file name.
#pragma once
#include "Platform/Base/Hresult.h"

#include <string_view>

namespace KELvo {

inline constexpr std::string_view kLineBridgeFileName = "LineBridge.tsp";

// The permanent identifier under which the list holds exactly this file name (compared
// without regard to case, the whole value), 0 when none.
Platform::DWORD FindProviderId(std::string_view fileName);
// 0 when already registered, else the result of adding the provider.
Platform::LONG RegisterLineBridge();
// The result of removing it when registered, else 0.
Platform::LONG UnregisterLineBridge();
// Refuses a second instance of the provider (LINEERR_NOMULTIPLEINSTANCE); compares the
// listed names' last part only.
Platform::LONG InstallLineBridge();
Platform::LONG RemoveLineBridge();

} // namespace KELvo
