// The phone object an internal line hands out: the phone device of the object model with
// its whole interface and a working connection point, but nothing behind it. Every
// operation answers E_NOTIMPL with its out values cleared, and no event is ever raised
// through the point: the handset's hook changes reach the system through the line.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo {

inline constexpr Platform::GUID CLSID_SwitchboardPhoneObject = Platform::MakeGuid("{1BB08AA1-1298-48BA-B62D-AC57521DBD81}");

// A new, independent phone object; it holds neither the line nor the station.
Platform::ComPtr<ISwitchboardPhone> CreateSwitchboardPhone();

} // namespace KELvo
