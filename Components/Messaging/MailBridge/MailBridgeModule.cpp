// The module MailBridge: its two classes, each registered from its own registry script.
#include "Components/Common/Module/Module.h"
#include "Components/Messaging/MailBridge/MessagingObjects.h"

namespace KELvo::Messaging {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_KelvoMessagingSession, Platform::CreatorOf<CMessagingSession>, RegistryScript<100>},
    {&ClassInfo_PostHelper, Platform::CreatorOf<CPostHelper>, RegistryScript<101>},
};

constinit CModule g_module(kObjects);

} // namespace

} // namespace KELvo::Messaging

KELVO_MODULE(KELvo::Messaging::g_module)
