// The entry points of the Switchboard module.
#include "Components/Switchboard/Engine/SwitchboardModule.h"

KELVO_MODULE(KELvo::SwitchboardModule())
