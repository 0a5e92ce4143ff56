/*
 * Lists the classes this module can create and ties them to its single module object. Blocks that
 * have a separate run object are created through BlockCreator, while graph objects and bindings,
 * which serve as their own objects, use CreatorOf. BlockModule gives code outside the unnamed
 * namespace access to the module object.
 */
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocksModule.h"

#include "Components/ServiceBlocks/FlowBlocks/Algorithm.h"
#include "Components/ServiceBlocks/FlowBlocks/Bindings.h"
#include "Components/ServiceBlocks/FlowBlocks/ControlFlow.h"

namespace KELvo::ServiceBlocks {

namespace {

// One registry script writes the keys of every class; it runs with the first class, the
// others write only their categories.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_Algorithm, BlockCreator<CAlgorithm>, RegistryScript<100>},
    {&ClassInfo_AlgorithmState, Platform::CreatorOf<CAlgorithmState>},
    {&ClassInfo_AlgorithmTransition, Platform::CreatorOf<CAlgorithmTransition>},
    {&ClassInfo_AlgorithmExit, Platform::CreatorOf<CAlgorithmExit>},
    {&ClassInfo_ValueIn, Platform::CreatorOf<CValueIn>},
    {&ClassInfo_LocalIn, Platform::CreatorOf<CLocalIn>},
    {&ClassInfo_LocalOut, Platform::CreatorOf<CLocalOut>},
    {&ClassInfo_SessionIn, Platform::CreatorOf<CSessionIn>},
    {&ClassInfo_SessionOut, Platform::CreatorOf<CSessionOut>},
    {&ClassInfo_Wait, BlockCreator<CWaitBlock>},
    {&ClassInfo_Switch, BlockCreator<CSwitchBlock>},
    {&ClassInfo_Count, BlockCreator<CCountBlock>},
    {&ClassInfo_TryCatch, BlockCreator<CTryCatchBlock>},
};

// With constinit the module object is initialized before any dynamic initializer runs, and a
// constructor that could not be evaluated at compile time would stop the build.
constinit CModule g_module(kObjects);

} // namespace

CModule& BlockModule()
{
    return g_module;
}

} // namespace KELvo::ServiceBlocks

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
