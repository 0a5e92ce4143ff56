// The module's class list and its registration: the event source "Kelvo Messaging" first
// (nothing else when it fails), then the classes; unregistration removes the classes, then
// the event source. The type library is compiled in and needs no keys.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/Messaging/MailBlocks.h"
#include "Platform/Com/Guid.h"

namespace KELvo::Mail {

namespace {

constexpr char16_t kEventSource[] = u"Kelvo Messaging";
constexpr std::uint32_t kDisplayNameId = 0x80040001;
constexpr std::uint32_t kEventTypes = 7;

class CMailModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
    HRESULT UnregisterServer() override
    {
        const HRESULT hr = CModule::UnregisterServer();
        UnregisterModuleEventSource(kEventSource);
        return hr;
    }
};

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kPost{Platform::MakeGuid("{29711DC7-E7D9-4cf4-99D8-4BBCF55B8170}"),
                                      u"KELvo.ServiceBlock.Messaging.Post.1", u"KELvo.ServiceBlock.Messaging.Post",
                                      u"Post Message Service Block", kCategories, 3};
constexpr Platform::CoClassInfo kLogon{Platform::MakeGuid("{90EFB193-0916-4e03-ADED-332946EB4877}"),
                                       u"KELvo.ServiceBlock.Messaging.Logon.1", u"KELvo.ServiceBlock.Messaging.Logon",
                                       u"MAPI Logon Service Block", kCategories, 3};

const ObjectMapEntry kObjects[] = {
    {&kPost, BlockCreator<CPost>, RegistryScript<100>},
    {&kLogon, BlockCreator<CLogon>, RegistryScript<101>},
};

constinit CMailModule g_module(kObjects);

} // namespace

} // namespace KELvo::Mail

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Mail::g_module; }

} // namespace KELvo::ServiceBlocks
