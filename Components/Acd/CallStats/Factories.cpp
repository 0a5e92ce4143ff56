/*
 * Turns a definition text and a connection into a statistics counter. CreateCounter checks its
 * arguments, has MakeEventIdSource choose how event names become ids where the kind needs them,
 * lets the current ICounterEngines read the definition, and passes the finished counter through
 * HandOut. The engines come from one process-wide pointer that SetCounterEngines can replace;
 * while it is null the module's own set is used. The simple kind ignores the connection, and the
 * duration summator builds a trigger counter through the trigger factory and wraps it.
 */
#include "Components/Acd/CallStats/Factories.h"
#include "Components/Acd/CallStats/FieldEngine.h"
#include "Components/Acd/CallStats/ProjectionCounter.h"
#include "Components/Acd/CallStats/ServiceLevelEngine.h"
#include "Components/Acd/CallStats/TriggerEngine.h"
#include "Components/Acd/CallStats/SimpleCounter.h"
#include "Components/Acd/CallStats/XmlCounter.h"

#include "Components/Acd/CallStats/Counters.h"
#include "Components/Common/Module/ComErrors.h"

#include <atomic>

namespace KELvo::CallStats {

using KELvo::Acd::ACDObjectsType;
using KELvo::Acd::IACDConnection;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// Resolves names through the distributor. A failed registration gives id 0, the same answer as an
// unknown name, so a parser has one value to test for.
class CConnectionSource final : public IEventIdSource {
public:
    explicit CConnectionSource(ComPtr<IACDConnection> connection) : m_connection(std::move(connection)) {}
    std::int32_t EventId(std::u16string_view name, ACDObjectsType type) override
    {
        // The id starts at 0 because the call fills it through a pointer and its HRESULT is not
        // passed on.
        std::int32_t id = 0;
        if (Platform::FAILED(m_connection->RegisterCustomState(Bstr(name), type, Bstr(), &id)))
            return 0;
        return id;
    }

private:
    ComPtr<IACDConnection> m_connection;
};

// Resolves names through a report's resolver. The object type goes through ResolverKind first,
// because the resolver takes its own kind numbers and not ACDObjectsType.
class CResolverSource final : public IEventIdSource {
public:
    explicit CResolverSource(ComPtr<ICallStatsEventResolver> resolver) : m_resolver(std::move(resolver)) {}
    std::int32_t EventId(std::u16string_view name, ACDObjectsType type) override
    {
        std::int32_t id = 0;
        if (Platform::FAILED(m_resolver->GetEventIdByName(ResolverKind(type), Bstr(name), &id)))
            return 0;
        return id;
    }

private:
    ComPtr<ICallStatsEventResolver> m_resolver;
};

// Stands in when the connection offers no way to resolve names and the caller accepted that:
// parsing goes on with 0 for each name.
class CNoSource final : public IEventIdSource {
public:
    std::int32_t EventId(std::u16string_view, ACDObjectsType) override { return 0; }
};

// The module's own engines.
class CModuleEngines final : public ICounterEngines {
public:
    // The source is only borrowed. CreateCounter destroys it when the build returns, so an engine
    // must take the ids it needs while parsing and not keep the reference.
    std::unique_ptr<ITriggerEngine> ParseTrigger(const Bstr& definition, IEventIdSource& names) override
    {
        return BuildTriggerEngine(definition, names);
    }
    std::unique_ptr<IServiceLevelEngine> ParseServiceLevel(const Bstr& definition, IEventIdSource& names) override
    {
        return BuildServiceLevelEngine(definition, names);
    }
    std::unique_ptr<IFieldEngine> ParseField(const Bstr& definition, IEventIdSource& names) override
    {
        return BuildFieldEngine(definition, names);
    }
    ComPtr<ICallStatsCounter> BuildXml(const Bstr& definition, IEventIdSource& names) override
    {
        return BuildXmlCounter(definition, names);
    }
    // CheckComResult comes before the return so that a failed query is raised here instead of
    // handing back an empty pointer.
    ComPtr<ICallStatsCounter> BuildSimple(bool allowReset, bool batched) override
    {
        ComPtr<ICallStatsCounter> out;
        CheckComResult(CSimpleCounter::Make(allowReset, batched)->QueryInterface(Platform::IidOf<ICallStatsCounter>(), out.PutVoid()));
        return out;
    }
    // The projection counter is built from the definition alone; the connection argument matters
    // only to other engine sets that may be installed.
    ComPtr<ICallStatsCounter> BuildVerticalStorage(IACDConnection*, const Bstr& definition) override
    {
        ComPtr<ICallStatsCounter> out;
        CheckComResult(CProjectionCounter::Make(definition)->QueryInterface(Platform::IidOf<ICallStatsCounter>(), out.PutVoid()));
        return out;
    }
};

CModuleEngines g_moduleEngines;
// Null means that no replacement is installed. The pointer does not own its target.
std::atomic<ICounterEngines*> g_engines{nullptr};

// Hands a built counter out; a failed query releases it, so nothing half-made survives.
template <class Counter>
HRESULT HandOut(const ComPtr<Counter>& counter, ICallStatsCounter** out)
{
    // An engine set may return an empty pointer; that becomes E_FAIL here instead of a call
    // through null.
    if (!counter)
        return Platform::E_FAIL;
    // The query adds the caller's own reference, so the one held by the argument can go away when
    // the expression in CreateCounter ends.
    return counter->QueryInterface(Platform::IidOf<ICallStatsCounter>(), reinterpret_cast<void**>(out));
}

} // namespace

// The acquire load pairs with the release store in SetCounterEngines, so a thread that sees a new
// pointer also sees the object fully built.
ICounterEngines& CounterEngines()
{
    ICounterEngines* installed = g_engines.load(std::memory_order_acquire);
    return installed ? *installed : g_moduleEngines;
}

// Null switches back to the module's engines. An installed object must outlive each CreateCounter
// call that might have picked it up, since nothing here waits for running calls.
void SetCounterEngines(ICounterEngines* engines) { g_engines.store(engines, std::memory_order_release); }

std::int32_t ResolverKind(ACDObjectsType type)
{
    switch (type) {
    case KELvo::Acd::ACDObjectsType_Agent:
        return CallStatsKind_Agent;
    case KELvo::Acd::ACDObjectsType_AgentSession:
        return CallStatsKind_AgentSession;
    case KELvo::Acd::ACDObjectsType_Queue:
        return CallStatsKind_Queue;
    // Types without a case of their own are asked for as customer sessions.
    default:
        return CallStatsKind_CustomerSession;
    }
}

std::unique_ptr<IEventIdSource> MakeEventIdSource(Platform::IUnknown* connection, bool required)
{
    // A null connection is refused even when `required` is false; that flag only softens the case
    // of an object that answers neither interface.
    if (!connection)
        ThrowComError(Platform::E_INVALIDARG);
    // The distributor interface is tried first, so an object that answers both gets names
    // registered and not merely looked up.
    ComPtr<IACDConnection> acd;
    if (Platform::SUCCEEDED(connection->QueryInterface(Platform::IidOf<IACDConnection>(), acd.PutVoid())) && acd)
        return std::make_unique<CConnectionSource>(std::move(acd));
    ComPtr<ICallStatsEventResolver> resolver;
    const HRESULT hr = connection->QueryInterface(Platform::IidOf<ICallStatsEventResolver>(), resolver.PutVoid());
    if (Platform::SUCCEEDED(hr) && resolver)
        return std::make_unique<CResolverSource>(std::move(resolver));
    // A query that succeeded but gave a null pointer has no error code to pass on, so
    // E_NOINTERFACE takes its place.
    if (required)
        ThrowComError(Platform::FAILED(hr) ? hr : Platform::E_NOINTERFACE);
    return std::make_unique<CNoSource>();
}

// One body serves all the factories, with the kind chosen at compile time. The out pointer is
// cleared before anything can fail, so an early return leaves the caller with null and not a stale
// pointer.
template <CounterKind Kind>
HRESULT CCountersFactory<Kind>::CreateCounter(Platform::IUnknown* connection, const Bstr& definition,
                                              ICallStatsCounter** counter)
{
    if (!counter)
        return Platform::E_POINTER;
    *counter = nullptr;
    if constexpr (Kind == CounterKind::Simple) {
        // Any text: only two phrases in it matter, and the connection is not used.
        return Platform::ComBoundary([&] {
            // The phrases are matched exactly, including case, anywhere in the text. "allow reset;
            // simple events" gives allowReset true and batched false; a text with neither phrase
            // gives allowReset false and batched true.
            const std::u16string_view text = definition.View();
            const bool allowReset = text.find(u"allow reset") != std::u16string_view::npos;
            const bool batched = text.find(u"simple events") == std::u16string_view::npos;
            return HandOut(CounterEngines().BuildSimple(allowReset, batched), counter);
        });
    } else {
        if (!connection || definition.IsNull())
            return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            // The engine set is read once per call, so a replacement made meanwhile does not mix
            // two sets in one parse.
            ICounterEngines& engines = CounterEngines();
            if constexpr (Kind == CounterKind::Trigger) {
                // The source must stay alive through the parse, hence the named local. A
                // connection answering neither interface stops here, before the definition is
                // read.
                auto names = MakeEventIdSource(connection, true);
                return HandOut(CTriggerCounter::Make(engines.ParseTrigger(definition, *names)), counter);
            } else if constexpr (Kind == CounterKind::ServiceLevel) {
                auto names = MakeEventIdSource(connection, true);
                return HandOut(CServiceLevelCounter::Make(engines.ParseServiceLevel(definition, *names)),
                               counter);
            } else if constexpr (Kind == CounterKind::Field) {
                auto names = MakeEventIdSource(connection, true);
                return HandOut(CFieldCounter::Make(engines.ParseField(definition, *names)), counter);
            } else if constexpr (Kind == CounterKind::Xml) {
                auto names = MakeEventIdSource(connection, true);
                return HandOut(engines.BuildXml(definition, *names), counter);
            } else if constexpr (Kind == CounterKind::VerticalStorage) {
                // This kind needs the distributor's own connection: a report's resolver fails the
                // query even though it serves the parsing kinds.
                ComPtr<IACDConnection> acd;
                CheckComResult(connection->QueryInterface(Platform::IidOf<IACDConnection>(), acd.PutVoid()));
                return HandOut(engines.BuildVerticalStorage(acd.Get(), definition), counter);
            } else {
                // The summator's inner counter is the trigger factory's counter of the same text.
                auto factory = CTriggerCountersFactory::Make();
                // Going through the factory repeats its checks and yields a complete counter. The
                // summator takes ICallStatsCounter2, so an inner counter lacking that interface
                // fails the whole call.
                ComPtr<ICallStatsCounter> inner;
                CheckComResult(factory->CreateCounter(connection, definition, inner.Put()));
                ComPtr<ICallStatsCounter2> inner2;
                CheckComResult(inner->QueryInterface(Platform::IidOf<ICallStatsCounter2>(), inner2.PutVoid()));
                return HandOut(CDurationSummatorCounter::Make(std::move(inner2)), counter);
            }
        });
    }
}

// CreateCounter is defined only in this source file, so each kind used elsewhere has to be
// instantiated here or it will not link. A new kind also needs its own branch above, because the
// last `else` would treat it as a duration summator.
template class CCountersFactory<CounterKind::Xml>;
template class CCountersFactory<CounterKind::Trigger>;
template class CCountersFactory<CounterKind::ServiceLevel>;
template class CCountersFactory<CounterKind::Simple>;
template class CCountersFactory<CounterKind::VerticalStorage>;
template class CCountersFactory<CounterKind::DurationSummator>;
template class CCountersFactory<CounterKind::Field>;

} // namespace KELvo::CallStats
