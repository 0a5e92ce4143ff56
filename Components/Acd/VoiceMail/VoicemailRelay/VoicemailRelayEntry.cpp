// The deliverable's entry points over the module object of the handler's library.
#include "Components/ServiceBlocks/ServiceBlock.h"

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
