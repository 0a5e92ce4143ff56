// The entry points of the SwitchboardResources module.
#include "Components/Switchboard/Resources/ResourcesModule.h"

KELVO_MODULE(KELvo::ResourcesModule())
