// The entry points of the Loom module.
#include "Components/Loom/LoomModule.h"

KELVO_MODULE(KELvo::Loom::Module())
