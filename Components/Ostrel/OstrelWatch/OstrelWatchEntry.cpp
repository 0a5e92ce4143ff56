// The deliverable's entry points over the module object of the supervision library.
#include "Components/ServiceBlocks/ServiceBlock.h"

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
