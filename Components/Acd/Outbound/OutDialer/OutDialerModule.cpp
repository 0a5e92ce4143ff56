// The module's class table, in the order registration walks it, and its registration: the
// event source "Outbound Module" first (nothing else when it fails), then each class's keys,
// the categories a block implements and the telephony context a call-placing block needs.
// Unregistration removes the classes, then the event source.
#include "Components/Acd/Outbound/OutDialer/CallList.h"
#include "Components/Acd/Outbound/OutDialer/Multidial.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/WaitForOutboundConnection.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/RegistrationStore.h"

namespace KELvo::Outbound {

namespace {

constexpr std::uint32_t kDisplayNameId = 1;
// The standard event type bits added together: error 1, warning 2 and information 4 make 7.
// CRateLimitedWarning::Report writes its entry as a warning, so bit 2 has to stay in the mask.
constexpr std::uint32_t kEventTypes = 7; // error, warning, information

// Each block below passes this array with a count of 3. The count is written out by hand in every
// class line, so a category added or removed here must be matched there, or the registration would
// read past the end or leave one out.
const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

// Adjacent literals join, so progid has to be a plain u"" literal: u"KELvo.ACD.OutDialer" u".1"
// becomes the versioned id "KELvo.ACD.OutDialer.1", with the bare progid following as the
// version-independent one. The record is constexpr, so MakeGuid is evaluated while compiling.
#define KELVO_OUTBOUND_CLASS(var, guid, progid, display, categories, count)                                           \
    constexpr Platform::CoClassInfo var{Platform::MakeGuid(guid), progid u".1", progid, display, categories, count};

// Classes that are not service blocks (this one, the call list manager and the multidial factory)
// pass nullptr and 0 and so claim no category.
KELVO_OUTBOUND_CLASS(kOutDialer, "{00166F2E-DA90-460F-8694-A192062A0776}", u"KELvo.ACD.OutDialer",
                     u"Outbound Session Handler", nullptr, 0)
KELVO_OUTBOUND_CLASS(kPlaceCall, "{45E11397-CEE1-42DC-91B6-4265131BC880}", u"KELvo.ServiceBlock.CC.PlaceCall",
                     u"Call Center Place Call Service Block", kCategories, 3)
KELVO_OUTBOUND_CLASS(kWaitForConnection, "{E3EFF08A-9D77-4C71-A990-18F2893E0491}",
                     u"KELvo.ServiceBlock.CC.WaitForOutboundConnection",
                     u"Call Center Wait For Outbound Connection Service Block", kCategories, 3)
KELVO_OUTBOUND_CLASS(kCallList, "{D843B3DC-EDE9-4863-8C9D-207057D71C0C}", u"KELvo.ACD.OutboundModule.CallList",
                     u"Outbound Call List Manager", nullptr, 0)
KELVO_OUTBOUND_CLASS(kPlacePersonalCall, "{697FBFF5-9FBB-4D5C-B30E-199B65E23CE8}",
                     u"KELvo.ServiceBlock.CC.PlacePersonalCall", u"Call Center Place Personal Call Service Block",
                     kCategories, 3)
KELVO_OUTBOUND_CLASS(kConnectionAction, "{A846DD07-58A3-4079-BDB0-A1E11A6829DB}", u"KELvo.ACD.OutboundConnectionAction",
                     u"Outbound Connection Action Service Blocks", kCategories, 3)
KELVO_OUTBOUND_CLASS(kLineByNumber, "{3983DDCB-5852-4F94-8F9F-8682903EF9D0}",
                     u"KELvo.ServiceBlock.GetSwitchboardLineByNumber", u"Get SwitchboardLine By Number Service Blocks",
                     kCategories, 3)
KELVO_OUTBOUND_CLASS(kRemoveRequest, "{0160E5FA-5F1C-4237-9848-51C893110739}",
                     u"KELvo.ServiceBlock.RemoveRequestFromOutboundHandler",
                     u"Remove Request From Outbouns Session Handler Service Blocks", kCategories, 3)
KELVO_OUTBOUND_CLASS(kMultidialFactory, "{A0067C34-3538-4C36-A75E-0128E676E7DC}",
                     u"KELvo.Outbound.MultidialControlFactory", u"Multidial Control Factory", nullptr, 0)
#undef KELVO_OUTBOUND_CLASS

// The blocks that place calls need a telephony context.
bool NeedsTapiContext(const Platform::CoClassInfo& info) { return &info == &kPlaceCall || &info == &kPlacePersonalCall; }

// Both overrides pass the same NeedsTapiContext predicate, which tells classes apart by the
// address of their record, not by its content. The table below must therefore point at these very
// constants; a copy of kPlaceCall would not be recognised.
class COutDialerModule final : public CModule {
public:
    using CModule::CModule;

    HRESULT RegisterServer() override
    {
        const HRESULT hr = RegisterModuleEventSource(Path(), kEventSource16, kDisplayNameId, kEventTypes, 0, false);
        if (Platform::FAILED(hr)) {
            // Leaves a readable text for the caller beside the failure code. The code returned is
            // still the one from the event source registration.
            Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(u"The event source \"Outbound Module\" "
                                                                   u"could not be registered"))
                                          .Get());
            return hr;
        }
        return RegisterClassesNeedingContext(NeedsTapiContext);
    }
    HRESULT UnregisterServer() override
    {
        // A failure here returns before the event source is touched, so the source stays
        // registered while some classes may still be.
        if (const HRESULT hr = UnregisterClassesNeedingContext(NeedsTapiContext); Platform::FAILED(hr)) return hr;
        return UnregisterModuleEventSource(kEventSource16);
    }
};

// Each row ties a class record to its creator and its registry script. The rows are matched by
// hand, so a new class needs its record above and all three columns here.
const ObjectMapEntry kObjects[] = {
    {&kOutDialer, CreateOutDialer, RegistryScript<201>},
    {&kPlaceCall, BlockCreator<CPlaceCall>, RegistryScript<203>},
    {&kWaitForConnection, BlockCreator<CWaitForOutboundConnection>, RegistryScript<205>},
    {&kCallList, CreateOutboundCallList, RegistryScript<206>},
    {&kPlacePersonalCall, BlockCreator<CPlacePersonalCall>, RegistryScript<207>},
    {&kConnectionAction, BlockCreator<COutboundConnectionAction>, RegistryScript<208>},
    {&kLineByNumber, BlockCreator<CGetSwitchboardLineByNumber>, RegistryScript<209>},
    {&kRemoveRequest, BlockCreator<CRemoveRequest>, RegistryScript<212>},
    {&kMultidialFactory, CreateMultidialControlFactory, RegistryScript<213>},
};

// constinit makes the compiler reject any initialisation that would have to run at start-up, so
// the module is ready before dynamic initialisers elsewhere can ask for it.
constinit COutDialerModule g_module(kObjects);

} // namespace

} // namespace KELvo::Outbound

namespace KELvo::ServiceBlocks {

// The hook through which shared code reaches this module's object; COutDialer takes its server
// lock from it. It is defined in the ServiceBlocks namespace, while g_module is visible in this
// source alone.
CModule& BlockModule() { return KELvo::Outbound::g_module; }

} // namespace KELvo::ServiceBlocks
