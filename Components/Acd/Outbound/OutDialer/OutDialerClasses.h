// The outbound module's classes: the service blocks (each an aggregate-only active object
// whose working objects the manager pools, on the skeleton of Components/ServiceBlocks),
// the outbound active object and the helpers they share.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/PlaceCall.h"
#include "Components/Acd/Outbound/OutDialer/PlacePersonalCall.h"
#include "Components/Acd/Outbound/OutDialer/OutboundConnectionAction.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/ServiceBlock.h"

#include <memory>
#include <mutex>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;
using Acd::IACDConnection;
using Acd::IACDQueue;
using Acd::IACDCustomerSession;

inline constexpr char kEventSource[] = "Outbound Module";
inline constexpr char16_t kEventSource16[] = u"Outbound Module";

// The object a value holds, asked for I; E_POINTER for an empty or null value, the query's
// failure raised.
template <class I>
ComPtr<I> AsObject(const Variant& value)
{
    Variant object;
    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
    if (!object.Unknown()) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    Check(object.Unknown()->QueryInterface(I::iid, out.PutVoid()));
    return out;
}

// A new connection to the distributor (the class ACDConnection in any server context).
ComPtr<IACDConnection> OpenConnection();

// --- Remove request from the outbound handler -----------------------------------------------

class CRemoveRequest;
class CRemoveRequestRun final : public CWorkingObject<CRemoveRequestRun, CRemoveRequest> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CRemoveRequest final : public CBlock<CRemoveRequest, CRemoveRequestRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

// --- Line lookup ------------------------------------------------------------------------------

class CGetSwitchboardLineByNumber;
class CGetSwitchboardLineByNumberRun final
    : public CWorkingObject<CGetSwitchboardLineByNumberRun, CGetSwitchboardLineByNumber> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CGetSwitchboardLineByNumber final : public CBlock<CGetSwitchboardLineByNumber, CGetSwitchboardLineByNumberRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IWorkingObjectPool> addressTranslator;
};

// --- The outbound active object -----------------------------------------------------------

// Creates the active object; aggregation is refused.
HRESULT CreateOutDialer(IUnknown* outer, REFIID riid, void** ppv);

} // namespace KELvo::Outbound
