// The block that dials an outbound request's number: the dialling rights, a bounded wait
// for a free line, the call placed on the configured line with a new session on it, and
// the request's state when the number cannot be dialled.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Sync/KernelObjects.h"

#include <string>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;

// The address handed to the line: the destination, then "=" and the caller number, the
// caller name and the called name, each only while the ones before it are present. '=' is
// the separator of the fields, so a field holding one ends the address as an empty one does.
Bstr ComposeDialAddress(const Bstr& destination, const Bstr& callerNumber, const Bstr& callerName,
                        const Bstr& calledName);

class CPlaceCall;
class CPlaceCallRun final : public CWorkingObject<CPlaceCallRun, CPlaceCall> {
public:
    explicit CPlaceCallRun(CPlaceCall* block);
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    // The stop event ends the wait for a free line.
    HRESULT OnEvent(Platform::VARIANT_BOOL) override;

private:
    Platform::Sync::Event stopped_;
};

class CPlaceCall final : public CBlock<CPlaceCall, CPlaceCallRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);

    COutboundSettings settings;
    ComPtr<IWorkingObjectPool> scenario, callEventHub, addressTranslator;
    ComPtr<ILocationManager> locator;
    COutboundCounters counters;
};

} // namespace KELvo::Outbound
