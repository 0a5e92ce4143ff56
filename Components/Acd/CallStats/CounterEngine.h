// The one internal interface between the counter classes of this module and the engines
// that parse a definition and fold events: the counter shells (locking, event filter,
// connection point, cloning) call it, the engines live behind it. Until an engine is built
// the module's provider answers its creation with E_NOTIMPL naming the factory's ProgID, and
// tests put stand-in engines behind the same interface.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace KELvo::CallStats {

// What one counting step tells the counter's subscribers.
struct CounterNotification {
    Platform::DATE time = 0;
    std::int32_t agent = 0;
    std::int32_t agentSession = 0;
    std::int32_t customerSession = 0;
    std::int32_t queue = 0;
    Platform::Variant argument;
    Platform::Variant newValue;
    double newRate = 0;
};

// Where an engine sends its notifications: the counter's connection point, which copies
// them to each subscriber's own queue and returns at once.
class ICounterFire {
public:
    virtual void Fire(const CounterNotification& notification) = 0;
    // Whether anyone listens: when not, a counting step need not build its notification.
    virtual bool Wanted() const { return true; }

protected:
    ~ICounterFire() = default;
};

// The event as the trigger counter's filter and engine see it.
struct TriggerEventView {
    std::int32_t agent = 0;
    std::int32_t agentSession = 0;
    std::int32_t customerSession = 0;
    std::int32_t queue = 0;
    std::int32_t kind = 0;
    std::int32_t eventId = 0;
    Platform::DATE time = 0;
};

// Turns a state or event name of an object type of the distributor into an event
// identifier; 0 when it has none.
class IEventIdSource {
public:
    virtual ~IEventIdSource() = default;
    virtual std::int32_t EventId(std::u16string_view name, KELvo::Acd::ACDObjectsType type) = 0;
};

// A trigger counter's definition and tracking; every call but KindMask and ValueType runs
// under the counter's lock.
class ITriggerEngine {
public:
    virtual ~ITriggerEngine() = default;
    // The kind to use instead of the event's kind bits; 0 takes them from the event.
    virtual std::int32_t KindMask() const = 0;
    virtual KELvo::Acd::ACDCounterValueType ValueType() const = 0;
    virtual void Process(const TriggerEventView& view, ICounterFire& fire) = 0;
    virtual Platform::Variant Value() = 0;
    virtual void Rate(double* rate, Platform::DATE* time) = 0;
    // Forgets every tracked object.
    virtual void Reset() = 0;
    // Forgets what the value kept across rows (the largest number seen).
    virtual void ResetRow() {}
    // The same definition with nothing tracked.
    virtual std::unique_ptr<ITriggerEngine> CloneDefinition() const = 0;
};

// A service-level counter's calculator; every call runs under the counter's lock.
class IServiceLevelEngine {
public:
    virtual ~IServiceLevelEngine() = default;
    // Whether the event was one of the calculator's or removed a session.
    virtual bool RecordEvent(std::int32_t eventId, std::int32_t customerSession, Platform::DATE time) = 0;
    virtual std::int32_t Value() = 0;
    virtual void Clear() = 0;
    // A full copy: sessions, thresholds, events, depth and pruning time.
    virtual std::unique_ptr<IServiceLevelEngine> Clone() const = 0;
};

// A field counter's definition and value; the engine locks itself.
class IFieldEngine {
public:
    virtual ~IFieldEngine() = default;
    virtual void Reset() = 0;
    virtual Platform::Variant Value() = 0;
    virtual KELvo::Acd::ACDCounterValueType ValueType() = 0;
    virtual Platform::HRESULT CountEx(ICallStatsRecord* record) = 0;
    virtual std::unique_ptr<IFieldEngine> Clone() const = 0;
};

// The engines of the module's counter kinds. Each operation parses its definition (a
// failure raises a ComError with the code and text of the definition's fault) or, for the
// counters that are whole engines of their own, builds the counter.
class ICounterEngines {
public:
    virtual std::unique_ptr<ITriggerEngine> ParseTrigger(const Platform::Bstr& definition, IEventIdSource& names) = 0;
    virtual std::unique_ptr<IServiceLevelEngine> ParseServiceLevel(const Platform::Bstr& definition,
                                                                   IEventIdSource& names) = 0;
    virtual std::unique_ptr<IFieldEngine> ParseField(const Platform::Bstr& definition, IEventIdSource& names) = 0;
    virtual Platform::ComPtr<ICallStatsCounter> BuildXml(const Platform::Bstr& definition, IEventIdSource& names) = 0;
    virtual Platform::ComPtr<ICallStatsCounter> BuildSimple(bool allowReset, bool batched) = 0;
    virtual Platform::ComPtr<ICallStatsCounter> BuildVerticalStorage(KELvo::Acd::IACDConnection* connection,
                                                                    const Platform::Bstr& definition) = 0;

protected:
    ~ICounterEngines() = default;
};

// The engines the factories use: the installed ones, else the module's own.
ICounterEngines& CounterEngines();
// Installs engines for the process (null: back to the module's own). The caller keeps them
// alive while installed.
void SetCounterEngines(ICounterEngines* engines);

} // namespace KELvo::CallStats
