// The entry points of the VoxcoreBridge module.
#include "Components/MediaServer/Provider/VoxcoreBridgeModule.h"

KELVO_MODULE(VoxcoreBridge::Module())
