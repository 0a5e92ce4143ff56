// The counter factories: each builds one counter from a definition text, resolving event
// names through the connection it is given (the distributor's, or a report's resolver).
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <memory>

namespace KELvo::CallStats {

inline constexpr char16_t kXmlCountersProgId[] = u"KELvo.ACD.XMLCounters.1";
inline constexpr char16_t kTriggerCountersProgId[] = u"KELvo.ACD.TriggerCounters.1";
inline constexpr char16_t kServiceLevelCountersProgId[] = u"KELvo.ACD.ServiceLevelCounters.1";
inline constexpr char16_t kSimpleCountersProgId[] = u"KELvo.ACD.SimpleCounters.1";
inline constexpr char16_t kVerticalStorageCountersProgId[] = u"KELvo.ACD.VerticalStorageCounters.1";
inline constexpr char16_t kDurationSummatorProgId[] = u"KELvo.ACD.TriggerCounterDurationSummator.1";
inline constexpr char16_t kFieldCountersProgId[] = u"KELvo.ACD.Statistics.FieldCounters.1";

// The event-name source of one parse over the connection argument: the distributor's
// connection registers names it lacks as custom states; a report's resolver only looks them
// up. `required`: a connection answering neither interface raises the last query's failure;
// otherwise every name resolves to 0.
std::unique_ptr<IEventIdSource> MakeEventIdSource(Platform::IUnknown* connection, bool required);

// The kind a resolver is asked for an object type of the distributor.
std::int32_t ResolverKind(KELvo::Acd::ACDObjectsType type);

enum class CounterKind { Xml, Trigger, ServiceLevel, Simple, VerticalStorage, DurationSummator, Field };

template <CounterKind Kind>
class CCountersFactory final
    : public Platform::ComObject<CCountersFactory<Kind>, Platform::DispatchImpl<IACDCountersFactory>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDCountersFactory>>> {
public:
    Platform::HRESULT CreateCounter(Platform::IUnknown* connection, const Platform::Bstr& definition,
                                    ICallStatsCounter** counter) override;
    // The module's creator (aggregation allowed).
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        return CCountersFactory::CreateInstance(outer, riid, ppv);
    }

private:
    CModuleLock m_moduleLock;
};

using CXmlCountersFactory = CCountersFactory<CounterKind::Xml>;
using CTriggerCountersFactory = CCountersFactory<CounterKind::Trigger>;
using CServiceLevelCountersFactory = CCountersFactory<CounterKind::ServiceLevel>;
using CSimpleCounterFactory = CCountersFactory<CounterKind::Simple>;
using CVerticalStorageCountersFactory = CCountersFactory<CounterKind::VerticalStorage>;
using CDurationSummatorFactory = CCountersFactory<CounterKind::DurationSummator>;
using CFieldCountersFactory = CCountersFactory<CounterKind::Field>;

} // namespace KELvo::CallStats
