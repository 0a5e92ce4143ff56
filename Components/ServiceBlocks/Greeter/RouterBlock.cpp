// The router block: the branch the routing rules in its Data give for the session's call.
#include "Components/ServiceBlocks/CallControl.h"
#include "Components/ServiceBlocks/Greeter/GreeterBlocks.h"
#include "Components/ServiceBlocks/Greeter/Router.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Greeter {

std::int32_t CAARouterBlock::LoadConfig(IConfigObjectReader*)
{
    ServiceBlocks::Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL,
                                                    IID_ILocationManager, locator_.PutVoid()));
    return 1;
}

std::int32_t CAARouterWorker::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    Platform::Bstr data;
    if (const Platform::HRESULT read = ServiceBlocks::ReadWideParam(params, u"Data", data); Platform::FAILED(read))
        return read;
    return RouteSessionCall(data.View(), session, TheBlock().Locator());
}

} // namespace KELvo::Greeter
