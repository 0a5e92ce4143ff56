// The stand-ins of the remote accessor and the facade engine as a module, for a distributor
// that runs in the surrogate: the test registers its two classes by hand.
#include "Components/Common/Module/Module.h"
#include "Testing/AcdRemoteStandIns.h"

namespace {

const Platform::CoClassInfo kAccessorInfo{KELvo::CLSID_RemoteAccessor, u"", u"", u"Remote accessor stand-in", nullptr, 0};
const Platform::CoClassInfo kFacadeInfo{KELvo::CLSID_CAFacadeEngine, u"", u"", u"Facade engine stand-in", nullptr, 0};

const KELvo::ObjectMapEntry kObjects[] = {
    {&kAccessorInfo, Platform::CreatorOf<Testing::CStandInRemoteAccessor>},
    {&kFacadeInfo, Platform::CreatorOf<Testing::CStandInFacadeEngine>},
};

constinit KELvo::CModule g_module(kObjects);

} // namespace

KELVO_MODULE(g_module)
