// The module's class table, in the order registration walks it, and its registration: the
// event source first (nothing else when it fails), then each class's keys, the categories a
// block implements and the telephony context it requires. Unregistration removes the
// classes, then the event source.
#include "Components/Acd/QueueBlocks/CallMonitor.h"
#include "Components/Acd/QueueBlocks/QueueBlockClasses.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

namespace KELvo::Acd::Blocks {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
// A bit mask: 1 for errors, 2 for warnings, 4 for information, so 1 + 2 + 4 = 7.
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

// The call monitor is no block: it names no category.
bool IsBlock(const Platform::CoClassInfo& info) { return info.categoryCount > 0; }

// The inherited constructor takes the object map; the two overrides add the event source and pass
// IsBlock, which picks the classes that get the block treatment.
class CQueueBlocksModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) {
            // Leaves a readable text for the caller beside the failure code, which is returned
            // unchanged. The source's name is spelled out again here, so a change of
            // kEventSource16 must be repeated in this text.
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The event source \"ACD Service Blocks\" "
                                                                   u"could not be registered"))
                                          .Get());
            return hr;
        }
        // IsBlock is true for the entries built by the macro, with their 3 categories, and false
        // for the call monitor with 0.
        return RegisterClassesNeedingContext(IsBlock);
    }
    HRESULT UnregisterServer() override
    {
        // Runs in the reverse order of registration. When removing the classes fails, the event
        // source stays registered and that failure is returned.
        if (const HRESULT hr = UnregisterClassesNeedingContext(IsBlock); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

// Shared by all the blocks. The macro below passes the length as a plain 3, so an entry added or
// removed here needs that number changed too.
const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

// The versioned name is made by joining adjacent literals: u"KELvo.ServiceBlock.AA.WaitOnHold"
// becomes u"KELvo.ServiceBlock.AA.WaitOnHold.1". The progid argument must therefore be a string
// literal, not a variable.
#define KELVO_ACD_BLOCK(var, guid, progid, display)                                                                    \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), progid u".1", progid, display, kCategories, 3};

KELVO_ACD_BLOCK(kChangeAgentState, "{89E19112-AA79-4b48-A6C8-5669D14F63A7}", u"KELvo.ServiceBlock.ChangeAgentState",
                u"Auto Attendant Change Agent State Service Block")
KELVO_ACD_BLOCK(kWaitOnHold, "{E421637A-F2C7-4145-91C8-3F705794AE03}", u"KELvo.ServiceBlock.AA.WaitOnHold",
                u"Auto Attendant Wait on Hold Service Block")
KELVO_ACD_BLOCK(kEnterQueue, "{C5289731-447B-41f8-8EA3-75BD883B165D}", u"KELvo.ServiceBlock.ACD.EnterQueue",
                u"ACD Enter in Queue Service Block")
KELVO_ACD_BLOCK(kNoRingSessionStart, "{550072D5-E6DB-43e8-80F7-68396212A78F}",
                u"KELvo.ServiceBlock.CC.NoRingSessionStart", u"Start No-Ring Agent Session Service Block")
KELVO_ACD_BLOCK(kStartWaitInQueue, "{30E2D17C-CF64-4b07-BB9D-C5BE47BA39F4}", u"KELvo.ServiceBlock.ACD.StartWaitInQueue",
                u"ACD Start Wait in Queue Service Block")
KELVO_ACD_BLOCK(kTransferOnSessionEnd, "{2E0CD76C-C566-4e56-9E92-E020711978C3}",
                u"KELvo.ServiceBlock.CC.TransferOnSessionEnd", u"Transfer Call On Session End Service Block")
KELVO_ACD_BLOCK(kStopWaitInQueue, "{BD4AFE61-C83B-4e8b-BF89-BAC37B75B7A7}", u"KELvo.ServiceBlock.ACD.StopWaitInQueue",
                u"ACD Stop Wait in Queue Service Block")
#undef KELVO_ACD_BLOCK

constexpr Platform::CoClassInfo kCallMonitor{Platform::MakeGuid("{2BAC029C-0B98-4bf4-A572-A19E77DBA4C4}"),
                                             u"KELvo.ACD.CallMonitor.1", u"KELvo.ACD.CallMonitor",
                                             u"ACD Call Monitor Class", nullptr, 0};

// Each row ties a class's identity to the function that creates it and to its registry script. A
// new block needs its constant above and a row here, or the module does not know it. The call
// monitor has its own creator because it is not built on the block skeleton.
const ObjectMapEntry kObjects[] = {
    {&kChangeAgentState, BlockCreator<CChangeAgentState>, RegistryScript<214>},
    {&kWaitOnHold, BlockCreator<CWaitOnHold>, RegistryScript<201>},
    {&kEnterQueue, BlockCreator<CEnterQueue>, RegistryScript<204>},
    {&kCallMonitor, CreateCallMonitor, RegistryScript<203>},
    {&kNoRingSessionStart, BlockCreator<CNoRingSessionStart>, RegistryScript<208>},
    {&kStartWaitInQueue, BlockCreator<CStartWaitInQueue>, RegistryScript<209>},
    {&kTransferOnSessionEnd, BlockCreator<CTransferOnSessionEnd>, RegistryScript<210>},
    {&kStopWaitInQueue, BlockCreator<CStopWaitInQueue>, RegistryScript<212>},
};

// constinit makes the build fail if this object ever needed code at start-up to initialise it. It
// is thus ready before any dynamic initialiser in the program runs, whatever the order of the
// source files.
constinit CQueueBlocksModule g_module(kObjects);

} // namespace

} // namespace KELvo::Acd::Blocks

namespace KELvo::ServiceBlocks {

// The shared service-block code reaches its module through this function. g_module lies in an
// unnamed namespace and cannot be named from another source file, so this definition is its way
// out.
CModule& BlockModule() { return KELvo::Acd::Blocks::g_module; }

} // namespace KELvo::ServiceBlocks
