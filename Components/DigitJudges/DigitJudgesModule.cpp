#include "Components/DigitJudges/DigitJudgesModule.h"

#include "Components/DigitJudges/LengthValidator.h"

namespace KELvo::DigitJudges {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_SequenceLengthValidator, Platform::CreatorOf<CLengthValidator>, RegistryScript<100>},
};

constinit CModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::DigitJudges

KELVO_MODULE(KELvo::DigitJudges::Module())
