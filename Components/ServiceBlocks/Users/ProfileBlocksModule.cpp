// The module's class list, in the order registration walks it. The module registers no
// event source and no type library: its classes' keys and categories only.
#include "Components/ServiceBlocks/Users/ProfileBlocks.h"
#include "Platform/Com/Guid.h"

namespace KELvo::Profile {

namespace {

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

#define KELVO_USER_BLOCK(var, guid, name, display)                                                                     \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), u"KELvo.ServiceBlock.User." name ".1",                \
                                        u"KELvo.ServiceBlock.User." name, display, kCategories, 3};
KELVO_USER_BLOCK(kGetUserProp, "{5F88248F-EB05-492b-B73A-D4D11F3D76A6}", u"GetUserProp", u"Get User Property Service Block")
KELVO_USER_BLOCK(kStoreUserProp, "{4C248C88-972F-4f28-BE92-0818B78F9BDB}", u"StoreUserProp", u"Set User Property Service Block")
KELVO_USER_BLOCK(kLocate, "{67E4F09F-6E1F-4c55-BD36-31A5666F1D87}", u"Locate", u"Locating Roaming User Service Block")
KELVO_USER_BLOCK(kGetUserSetting, "{73AB21F8-F930-4fd6-835B-894F2EA04DA2}", u"GetUserSetting", u"Get User Setting Service Block")
KELVO_USER_BLOCK(kGetUserInfo, "{CC446A43-FD4D-46a8-95E2-C975F2C21359}", u"GetUserInfo", u"Get User Info Service Block")
KELVO_USER_BLOCK(kEditList, "{BB74C704-4D39-4424-A268-DB35C3EA9A51}", u"EditList", u"Edit Properties List Service Block")
KELVO_USER_BLOCK(kReadFromList, "{1F0931A5-75A5-42c4-8A50-2BA34B37E26A}", u"ReadFromList", u"Read from List Service Block")
#undef KELVO_USER_BLOCK

const ObjectMapEntry kObjects[] = {
    {&kGetUserProp, BlockCreator<CGetUserProp>, RegistryScript<100>},
    {&kStoreUserProp, BlockCreator<CStoreUserProp>, RegistryScript<101>},
    {&kLocate, BlockCreator<CLocate>, RegistryScript<102>},
    {&kGetUserSetting, BlockCreator<CGetUserSetting>, RegistryScript<103>},
    {&kGetUserInfo, BlockCreator<CGetUserInfo>, RegistryScript<104>},
    {&kEditList, BlockCreator<CEditList>, RegistryScript<105>},
    {&kReadFromList, BlockCreator<CReadFromList>, RegistryScript<106>},
};

constinit CModule g_module(kObjects);

} // namespace

} // namespace KELvo::Profile

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Profile::g_module; }

} // namespace KELvo::ServiceBlocks
