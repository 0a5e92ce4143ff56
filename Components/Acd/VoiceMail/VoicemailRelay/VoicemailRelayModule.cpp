// The module's class table, in the order registration walks it, and its registration: the
// event source first (nothing else when it fails), then each class's keys, the categories a
// block implements and the telephony context it requires. Unregistration removes the
// classes, then the event source.
#include "Components/Acd/VoiceMail/VoicemailRelay/PlayVoiceMailBlock.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

namespace KELvo::Acd::VoiceMail {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

// The relay is an active object and a pool, but no block: it needs no telephony context.
bool IsBlock(const Platform::CoClassInfo& info) { return info.categoryCount == 3; }

class CVoicemailRelayModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) {
            Platform::SetErrorInfo(
                0, Platform::MakeErrorInfo(Bstr(u"The event source \"Kelvo Call Center Voice Message Handler\" "
                                                u"could not be registered"))
                       .Get());
            return hr;
        }
        return RegisterClassesNeedingContext(IsBlock);
    }
    HRESULT UnregisterServer() override
    {
        if (const HRESULT hr = UnregisterClassesNeedingContext(IsBlock); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kPlayFileWithPauseOnHold{
    Platform::MakeGuid("{58D188C0-5412-4765-B614-FA292880EBF7}"), u"KELvo.ServiceBlock.PlayFileWithPauseOnHold.1",
    u"KELvo.ServiceBlock.PlayFileWithPauseOnHold", u"Play media file with pause on hold", kCategories, 3};

constexpr Platform::CoClassInfo kPlayVoiceMail{
    Platform::MakeGuid("{6EE06C18-3DC7-45FC-81F1-937EB7D8066F}"), u"KELvo.ServiceBlock.CC.PlayVoiceMail.1",
    u"KELvo.ServiceBlock.CC.PlayVoiceMail", u"Call Center Play Voice Mail Service Block", kCategories, 3};

constexpr Platform::CoClassInfo kVoicemailRelay{Platform::MakeGuid("{C6428844-F438-419D-8C22-D4ACFA56127F}"),
                                                u"KELvo.CC.VoicemailRelay.1", u"KELvo.CC.VoicemailRelay",
                                                u"Voice Mail Handler", kCategories, 2};

const ObjectMapEntry kObjects[] = {
    {&kVoicemailRelay, Platform::CreatorOf<CVoicemailRelay>, RegistryScript<101>},
    {&kPlayVoiceMail, BlockCreator<CPlayVoiceMail>, RegistryScript<103>},
    {&kPlayFileWithPauseOnHold, BlockCreator<CPlayFileWithPauseOnHold>, RegistryScript<102>},
};

constinit CVoicemailRelayModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::VoiceMail

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Acd::VoiceMail::g_module; }

} // namespace KELvo::ServiceBlocks
