// The module FlowBlocks: its module object, and its generated interfaces and classes.
#pragma once
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocks.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
