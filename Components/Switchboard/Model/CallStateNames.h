// The names of call states as error texts and traces show them.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include <string_view>

namespace KELvo {

// The identifier of the CCR_STATE member with this value, written out
// ("CCR_STATE_CONNECTED_HELD" for 0x41). A group value takes the name of the member that
// shares it (0x10 is "CCR_STATE_UNKNOWN"); any value that is no state gives "<?}".
std::u16string_view CallStateName(std::int32_t state);

} // namespace KELvo
