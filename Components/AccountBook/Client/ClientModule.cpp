#include "Components/AccountBook/Client/ClientModule.h"

#include "Components/AccountBook/Client/AccountBook.h"

namespace KELvo::AccountBookClient {

namespace {

// Users, groups, collections and pickers are made by the directory only.
const ObjectMapEntry kObjects[] = {
    {&ClassInfo_AccountBook, Platform::CreatorOf<CAccountBook>, RegistryScript<101>},
};

constinit CModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::AccountBookClient
