// The place-call parameters object: one SwitchboardPlaceCallParams record behind
// ISwitchboardPlaceCallParameters, so that script and remote clients can fill the record a
// line's PlaceCall takes. Each property access is atomic under the object's lock.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo {

// A new object: every field zero or null, except MediaType audio.
Platform::ComPtr<ISwitchboardPlaceCallParameters> MakePlaceCallParameters();

} // namespace KELvo
