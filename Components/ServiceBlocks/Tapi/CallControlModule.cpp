// The module's class list, in the order registration walks it, and its registration: the
// event source first (nothing else when it fails), then each class's keys, the categories
// it implements and, for the blocks that need a session with a telephony context, the
// category they require. Unregistration leaves the event source in place.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Components/ServiceBlocks/Tapi/Collectors.h"
#include "Components/ServiceBlocks/Tapi/DigitBlocks.h"
#include "Components/ServiceBlocks/Tapi/Menus.h"
#include "Components/ServiceBlocks/Tapi/Pins.h"
#include "Components/ServiceBlocks/Tapi/PlayService.h"
#include "Components/ServiceBlocks/Tapi/Record.h"
#include "Components/ServiceBlocks/Tapi/Players.h"
#include "Components/ServiceBlocks/Tapi/SpeechBlocks.h"
#include "Components/ServiceBlocks/Tapi/SpeechRecognition.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

namespace KELvo::CallControl {

namespace {

constexpr std::uint32_t kDisplayNameId = 0x80;
constexpr std::uint32_t kEventTypes = 7; // error, warning, information
constexpr std::uint32_t kEventCategories = 2;

// The two blocks that place calls of their own run without a session's telephony context.
constexpr Platform::GUID kPlaceCallClass = Platform::MakeGuid("{1B5B7040-B1F7-4327-AEA7-FF24B2D0194B}");
constexpr Platform::GUID kPickUpClass = Platform::MakeGuid("{B214269E-3213-4c96-BEEA-A2AE063D272F}");

// The menu items are no blocks: they name no category beyond the active objects'.
bool RequiresContext(const Platform::CoClassInfo& info)
{
    return info.categoryCount > 1 && info.clsid != kPlaceCallClass && info.clsid != kPickUpClass;
}

class CCallControlModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes,
                                                     kEventCategories, false);
        if (Platform::FAILED(hr)) {
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The event source \"TAPI Service Blocks\" "
                                                                   u"could not be registered"))
                                          .Get());
            return hr;
        }
        return RegisterClassesNeedingContext(RequiresContext);
    }
    HRESULT UnregisterServer() override
    {
        return UnregisterClassesNeedingContext(RequiresContext);
    }
};

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

#define KELVO_TAPI_BLOCK(var, guid, name, display)                                                                     \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), u"KELvo.ServiceBlock.TAPI." name ".1",                \
                                        u"KELvo.ServiceBlock.TAPI." name, display, kCategories, 3};

KELVO_TAPI_BLOCK(kAnswer, "{1B5B7049-B1F7-4327-AEA7-FF24B2D0194B}", u"Answer", u"Answer Call Service Block")
KELVO_TAPI_BLOCK(kBlindTransfer, "{1B5B7041-B1F7-4327-AEA7-FF24B2D0194B}", u"BlindTransfer", u"Blind Transfer Call Service Block")
KELVO_TAPI_BLOCK(kConference, "{1B5B7043-B1F7-4327-AEA7-FF24B2D0194B}", u"Conference", u"Conference Call Service Block")
KELVO_TAPI_BLOCK(kAddToConference, "{D40F7373-A6AB-4D5A-AD9D-FA8760A5B322}", u"AddToConference", u"Add To Conference Call Service Block")
KELVO_TAPI_BLOCK(kDisconnect, "{1B5B7045-B1F7-4327-AEA7-FF24B2D0194B}", u"Disconnect", u"Disconnect Call Service Block")
KELVO_TAPI_BLOCK(kFinish, "{1B5B7044-B1F7-4327-AEA7-FF24B2D0194B}", u"Finish", u"Finish Consultative Call Service Block")
KELVO_TAPI_BLOCK(kMenu, "{1B5B704F-B1F7-4327-AEA7-FF24B2D0194B}", u"Menu", u"Offer Menu Service Block")
KELVO_TAPI_BLOCK(kMenuEx, "{9FBA8E82-8BA2-4d98-80AF-E7CA1860CBE0}", u"MenuEx", u"Extended Menu Service Block")
KELVO_TAPI_BLOCK(kPlaceCall, "{1B5B7040-B1F7-4327-AEA7-FF24B2D0194B}", u"PlaceCall", u"Place Call Service Block")
KELVO_TAPI_BLOCK(kPlay, "{1B5B704C-B1F7-4327-AEA7-FF24B2D0194B}", u"Play", u"Play Media Service Block")
KELVO_TAPI_BLOCK(kPlayAndCollect, "{1B5B704E-B1F7-4327-AEA7-FF24B2D0194B}", u"PlayAndCollect", u"Play Media & Collect Digits Service Block")
KELVO_TAPI_BLOCK(kPlayTone, "{04713510-DB85-4b93-B7E3-934B21E2D804}", u"PlayTone", u"Play Tone Service Block")
KELVO_TAPI_BLOCK(kRecord, "{1B5B704D-B1F7-4327-AEA7-FF24B2D0194B}", u"Record", u"Record Media Service Block")
KELVO_TAPI_BLOCK(kASR, "{103A03A6-A74C-4c3c-9A9F-C0F357FDA4F2}", u"ASR", u"ASR Service Block")
KELVO_TAPI_BLOCK(kTransfer, "{1B5B7042-B1F7-4327-AEA7-FF24B2D0194B}", u"Transfer", u"Setup Transfer Call Service Block")
KELVO_TAPI_BLOCK(kWaitAnswer, "{1B5B7048-B1F7-4327-AEA7-FF24B2D0194B}", u"WaitAnswer", u"Wait for Answer Service Block")
KELVO_TAPI_BLOCK(kWaitConnect, "{0FC17DEE-99CE-4b0a-89D9-FBEF8F566173}", u"WaitConnect", u"Wait for Connect Service Block")
KELVO_TAPI_BLOCK(kWaitForState, "{E06BDD74-0EED-4434-AE72-7B916F7C8E93}", u"WaitForState", u"Wait for Specified Call State Service Block")
KELVO_TAPI_BLOCK(kWaitForParty, "{13b7891c-fbf1-46e7-8e90-b3b23044f2f8}", u"WaitForParty", u"Wait for party call Service Block")
KELVO_TAPI_BLOCK(kWaitForConfParty, "{D87B1E6D-ECFF-452f-A8F7-161A296AADED}", u"WaitForConfParty", u"Wait for nonvirtual conference partys count became n Service Block")
KELVO_TAPI_BLOCK(kHold, "{1B5B7046-B1F7-4327-AEA7-FF24B2D0194B}", u"Hold", u"Put Call on Hold Service Block")
KELVO_TAPI_BLOCK(kUnhold, "{1B5B7047-B1F7-4327-AEA7-FF24B2D0194B}", u"Unhold", u"Unhold Call Service Block")
KELVO_TAPI_BLOCK(kPlayDigits, "{1B5B704A-B1F7-4327-AEA7-FF24B2D0194B}", u"PlayDigits", u"Play Digits Service Block")
KELVO_TAPI_BLOCK(kMonitorDigits, "{1B5B704B-B1F7-4327-AEA7-FF24B2D0194B}", u"MonitorDigits", u"Monitor Digits Service Block")
KELVO_TAPI_BLOCK(kPlayToneAndCollect, "{1B5B7050-B1F7-4327-AEA7-FF24B2D0194B}", u"PlayToneAndCollect", u"Play Tone & Collect Digits Service Block")
KELVO_TAPI_BLOCK(kSelectPIN, "{678E5BB2-1F07-436e-96EE-55E37BF4AC08}", u"SelectPIN", u"Accept user PIN Service Block")
KELVO_TAPI_BLOCK(kGetDND, "{BEEEAD2D-0261-45e6-8172-9B3A49C6BB33}", u"GetDND", u"Get DND Status Service Block")
KELVO_TAPI_BLOCK(kGetWM, "{85FC0B7A-520D-41fc-A4EC-A7C6A9262F0D}", u"GetWM", u"Get Waiting Messages Status Service Block")
KELVO_TAPI_BLOCK(kPutWM, "{A2C12AA3-1357-40ea-8C67-B3DB7B75C388}", u"PutWM", u"Put Waiting Messages Status Service Block")
KELVO_TAPI_BLOCK(kProtectCall, "{DF351834-E2B6-4C67-AF1A-F23F8C8EFB17}", u"ProtectCall", u"Protect TAPI Call from disconnection")
KELVO_TAPI_BLOCK(kDigitStringToSpeech, "{40d047a4-25ea-4a7d-b3d4-f9d1ba31dfcb}", u"DigitStringToSpeech", u"Pronounce digits of input string")
KELVO_TAPI_BLOCK(kSpeak, "{4E46C376-1850-47a8-A8C2-F5A37D631203}", u"Speak", u"Speak text")
KELVO_TAPI_BLOCK(kGetPartyCall, "{3C9771CB-8CEB-4a79-8562-C0AA9976E155}", u"GetPartyCall", u"Get Party Call Service Block")
KELVO_TAPI_BLOCK(kGetCallInfo, "{F2053A9A-1FC8-4608-BCBB-FA7D99F0BBB6}", u"GetCallInfo", u"Get Call Info Service Block")
KELVO_TAPI_BLOCK(kPark, "{FB2A8C40-ADE4-44b1-83C0-EB1EC1B9588C}", u"Park", u"Park Call Service Block")
KELVO_TAPI_BLOCK(kUnPark, "{A11ADFC5-16A5-4721-837B-A19F2E35195D}", u"UnPark", u"UnPark Call Service Block")
KELVO_TAPI_BLOCK(kPickUp, "{B214269E-3213-4c96-BEEA-A2AE063D272F}", u"PickUp", u"PickUp Call Service Block")

KELVO_TAPI_BLOCK(kWaitForDTMF, "{37BDEB31-CDF3-43f0-8331-E85C7018B14E}", u"WaitForDTMF", u"Wait for DTMF Service Block")
KELVO_TAPI_BLOCK(kPlayService, "{FF89AF13-E0D1-4cd0-A571-568F5773C372}", u"PlayService", u"PlayService Media Service Block")

// The one block whose ProgID names no TAPI.
constexpr Platform::CoClassInfo kSwitchboardTransfer{Platform::MakeGuid("{21B0B44F-8112-4fb5-954B-5FBD48315D1C}"),
                                                     u"KELvo.ServiceBlock.SwitchboardTransfer.1",
                                                     u"KELvo.ServiceBlock.SwitchboardTransfer",
                                                     u"Switchboard Setup Transfer Call Service Block", kCategories, 3};

// The menu items are active objects only: no pools of working objects, no blocks.
const Platform::CategoryInfo* const kItemCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects};
#define KELVO_MENU_ITEM(var, guid, name, display)                                                                      \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), u"KELvo.ServiceBlock.TAPI." name ".1",                \
                                        u"KELvo.ServiceBlock.TAPI." name, display, kItemCategories, 1};
KELVO_MENU_ITEM(kMenuItem, "{30443A82-00A2-4abf-9EEF-7C6272E9695C}", u"MenuItem", u"Extended menu item")
KELVO_MENU_ITEM(kInverseMenuItem, "{38318E43-9D04-4eff-BA15-34752C56023F}", u"InverseMenuItem", u"Extended menu item (inverse)")
KELVO_MENU_ITEM(kSimpleMenuItem, "{6E1C1464-0BBD-4C1A-B7D1-E99114A80A52}", u"SimpleMenuItem", u"Simple menu item")
#undef KELVO_MENU_ITEM

#undef KELVO_TAPI_BLOCK

// The order of the module's class table.
const ObjectMapEntry kObjects[] = {
    {&kAnswer, BlockCreator<CAnswer>, RegistryScript<100>},
    {&kBlindTransfer, BlockCreator<CBlindTransfer>, RegistryScript<101>},
    {&kConference, BlockCreator<CConference>, RegistryScript<102>},
    {&kAddToConference, BlockCreator<CAddToConference>, RegistryScript<218>},
    {&kDisconnect, BlockCreator<CDisconnect>, RegistryScript<103>},
    {&kFinish, BlockCreator<CFinish>, RegistryScript<104>},
    {&kMenu, BlockCreator<CMenu>, RegistryScript<105>},
    {&kMenuEx, BlockCreator<CMenuEx>, RegistryScript<205>},
    {&kPlaceCall, BlockCreator<CPlaceCall>, RegistryScript<106>},
    {&kPlay, BlockCreator<CPlay>, RegistryScript<107>},
    {&kPlayAndCollect, BlockCreator<CPlayAndCollect>, RegistryScript<108>},
    {&kPlayTone, BlockCreator<CPlayTone>, RegistryScript<223>},
    {&kRecord, BlockCreator<CRecord>, RegistryScript<109>},
    {&kASR, BlockCreator<CASR>, RegistryScript<236>},
    {&kTransfer, BlockCreator<CTransfer>, RegistryScript<110>},
    {&kWaitAnswer, BlockCreator<CWaitAnswer>, RegistryScript<111>},
    {&kWaitConnect, BlockCreator<CWaitConnect>, RegistryScript<118>},
    {&kWaitForState, BlockCreator<CWaitForState>, RegistryScript<215>},
    {&kWaitForParty, BlockCreator<CWaitForParty>, RegistryScript<232>},
    {&kWaitForConfParty, BlockCreator<CWaitForConfParty>, RegistryScript<235>},
    {&kHold, BlockCreator<CHold>, RegistryScript<112>},
    {&kUnhold, BlockCreator<CUnhold>, RegistryScript<113>},
    {&kPlayDigits, BlockCreator<CPlayDigits>, RegistryScript<114>},
    {&kMonitorDigits, BlockCreator<CMonitorDigits>, RegistryScript<115>},
    {&kPlayToneAndCollect, BlockCreator<CPlayToneAndCollect>, RegistryScript<116>},
    {&kSelectPIN, BlockCreator<CSelectPin>, RegistryScript<117>},
    {&kGetDND, BlockCreator<CGetDND>, RegistryScript<119>},
    {&kGetWM, BlockCreator<CGetWM>, RegistryScript<120>},
    {&kPutWM, BlockCreator<CPutWM>, RegistryScript<121>},
    {&kProtectCall, BlockCreator<CProtectCall>, RegistryScript<219>},
    {&kDigitStringToSpeech, BlockCreator<CDigitStringToSpeech>, RegistryScript<221>},
    {&kSpeak, BlockCreator<CSpeak>, RegistryScript<220>},
    {&kGetPartyCall, BlockCreator<CGetPartyCall>, RegistryScript<224>},
    {&kGetCallInfo, BlockCreator<CGetCallInfo>, RegistryScript<225>},
    {&kPark, BlockCreator<CPark>, RegistryScript<226>},
    {&kUnPark, BlockCreator<CUnPark>, RegistryScript<228>},
    {&kPickUp, BlockCreator<CPickUp>, RegistryScript<230>},
    {&kWaitForDTMF, BlockCreator<CWaitForDTMF>, RegistryScript<237>},
    {&kPlayService, BlockCreator<CPlayService>, RegistryScript<238>},
    {&kSwitchboardTransfer, BlockCreator<CSwitchboardTransfer>, RegistryScript<239>},
    {&kMenuItem, Platform::CreatorOf<CMenuItem>, RegistryScript<207>},
    {&kInverseMenuItem, Platform::CreatorOf<CInverseMenuItem>, RegistryScript<217>},
    {&kSimpleMenuItem, Platform::CreatorOf<CSimpleMenuItem>, RegistryScript<210>},
};

constinit CCallControlModule g_module(kObjects);

} // namespace

} // namespace KELvo::CallControl

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::CallControl::g_module; }

} // namespace KELvo::ServiceBlocks
