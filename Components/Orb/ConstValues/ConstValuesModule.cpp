#include "Components/Orb/ConstValues/ConstValuesModule.h"

#include "Components/Orb/ConstValues/ScalarValues.h"
#include "Components/Orb/ConstValues/ValueCollections.h"

namespace KELvo::Values {

namespace {

// One registry script writes the keys of every class; it runs with the first class, the
// others write only their categories.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_StringValue, Platform::CreatorOf<CStringValue>, RegistryScript<100>},
    {&ClassInfo_NumberValue, Platform::CreatorOf<CNumberValue>},
    {&ClassInfo_ValueArray, Platform::CreatorOf<CValueArray>},
    {&ClassInfo_KVPairValue, Platform::CreatorOf<CKVPairValue>},
    {&ClassInfo_ConcatenationValue, Platform::CreatorOf<CConcatenationValue>},
    {&ClassInfo_ValueList, Platform::CreatorOf<CValueList>},
    {&ClassInfo_ValueEnum, Platform::CreatorOf<CValueEnum>},
};

constinit CModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::Values

KELVO_MODULE(KELvo::Values::Module())
