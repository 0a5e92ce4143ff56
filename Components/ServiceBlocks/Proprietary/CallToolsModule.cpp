// The module's class list, in the order registration walks it. The module registers no
// event source and no type library: its classes' keys and categories only.
#include "Components/ServiceBlocks/Proprietary/CallToolBlocks.h"
#include "Platform/Com/Guid.h"

namespace KELvo::CallTools {

namespace {

const Platform::CategoryInfo* const kCategories[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                     &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                     &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kPopCall{Platform::MakeGuid("{2A83D40E-0B7D-4609-B9C7-E2330F8EBC0B}"), u"KELvo.ServiceBlock.Proprietary.PopCall.1",
                                   u"KELvo.ServiceBlock.Proprietary.PopCall", u"Pop call from TAPI context object", kCategories, 3};
constexpr Platform::CoClassInfo kPushCall{Platform::MakeGuid("{691049A6-E605-4BD3-8481-922DBBB43502}"), u"KELvo.ServiceBlock.Proprietary.PushCall.1",
                                   u"KELvo.ServiceBlock.Proprietary.PushCall", u"Push call to TAPI context object", kCategories, 3};
constexpr Platform::CoClassInfo kFAInfo{Platform::MakeGuid("{059DA883-A58E-4C80-A0DA-6D29C5B1D462}"), u"KELvo.ServiceBlock.Proprietary.FAInfo.1",
                                   u"KELvo.ServiceBlock.Proprietary.FAInfo", u"FA call information", kCategories, 3};
constexpr Platform::CoClassInfo kMarkForUnHold{Platform::MakeGuid("{3BF11BDF-F46C-49AD-92E7-93370BD137FF}"), u"KELvo.ServiceBlock.Proprietary.MarkForUnHold.1",
                                   u"KELvo.ServiceBlock.Proprietary.MarkForUnHold", u"Mark Call for Automatic UnHold", kCategories, 3};
constexpr Platform::CoClassInfo kRelatedCall{Platform::MakeGuid("{6DC4C392-543B-49A0-8826-9AF11973CB2B}"), u"KELvo.ServiceBlock.Proprietary.RelatedCall.1",
                                   u"KELvo.ServiceBlock.Proprietary.RelatedCall", u"Call related to the current", kCategories, 3};
constexpr Platform::CoClassInfo kCreateCallSession{Platform::MakeGuid("{A8969EB0-EAB1-4C5B-A11F-02F8EF63087B}"), u"KELvo.ServiceBlock.Proprietary.CreateCallSession.1",
                                   u"KELvo.ServiceBlock.Proprietary.CreateCallSession", u"Create new session for specified call object", kCategories, 3};
constexpr Platform::CoClassInfo kAssign{Platform::MakeGuid("{cbd5e801-bde2-49af-9093-da7b4300e616}"), u"KELvo.ServiceBlock.Proprietary.Assign.1",
                                   u"KELvo.ServiceBlock.Proprietary.Assign", u"Assigning Value Service Block", kCategories, 3};
constexpr Platform::CoClassInfo kAddToConference{Platform::MakeGuid("{8DE9BABC-8CD3-4d63-9698-CD6F2FC0F7BB}"), u"KELvo.ServiceBlock.Proprietary.AddToConference.1",
                                   u"KELvo.ServiceBlock.Proprietary.AddToConference", u"Add To Switchboard Conference Call Service Block", kCategories, 3};
constexpr Platform::CoClassInfo kConsultativeCall{Platform::MakeGuid("{34C949B8-7624-4762-92E0-AD7057C6B413}"), u"KELvo.ServiceBlock.Proprietary.ConsultativeCall.1",
                                   u"KELvo.ServiceBlock.Proprietary.ConsultativeCall", u"Create Consultative Call via Switchboard", kCategories, 3};
constexpr Platform::CoClassInfo kCrypt{Platform::MakeGuid("{6abb2eb7-7142-4c17-914c-a1716208c161}"), u"KELvo.ServiceBlock.Proprietary.Crypt.1",
                                   u"KELvo.ServiceBlock.Proprietary.Crypt", u"Crypt a string", kCategories, 3};
constexpr Platform::CoClassInfo kWaitForLine{Platform::MakeGuid("{89D3CDB2-1C8E-49f1-8150-41AE1F609D3A}"), u"KELvo.ServiceBlock.Proprietary.WaitForLine.1",
                                   u"KELvo.ServiceBlock.Proprietary.WaitForLine", u"WaitForLine a string", kCategories, 3};

const ObjectMapEntry kObjects[] = {
    {&kPopCall, BlockCreator<CPopCall>, RegistryScript<100>},
    {&kPushCall, BlockCreator<CPushCall>, RegistryScript<101>},
    {&kFAInfo, BlockCreator<CFAInfo>, RegistryScript<102>},
    {&kMarkForUnHold, BlockCreator<CMarkForUnHold>, RegistryScript<103>},
    {&kRelatedCall, BlockCreator<CRelatedCall>, RegistryScript<104>},
    {&kCreateCallSession, BlockCreator<CCreateCallSession>, RegistryScript<105>},
    {&kAssign, BlockCreator<CAssign>, RegistryScript<106>},
    {&kAddToConference, BlockCreator<CAddToConference>, RegistryScript<107>},
    {&kConsultativeCall, BlockCreator<CConsultativeCall>, RegistryScript<108>},
    {&kCrypt, BlockCreator<CCrypt>, RegistryScript<109>},
    {&kWaitForLine, BlockCreator<CWaitForLine>, RegistryScript<110>},
};

constinit CModule g_module(kObjects);

} // namespace

} // namespace KELvo::CallTools

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::CallTools::g_module; }

} // namespace KELvo::ServiceBlocks
