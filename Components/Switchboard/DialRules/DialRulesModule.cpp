#include "Components/Switchboard/DialRules/DialRulesModule.h"

#include "Components/Switchboard/DialRules/AddressTranslator.h"

namespace KELvo::DialRules {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AddressTranslator, Platform::CreatorOf<CAddressTranslator>, RegistryScript<100>},
};

constinit CModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::DialRules

KELVO_MODULE(KELvo::DialRules::Module())
