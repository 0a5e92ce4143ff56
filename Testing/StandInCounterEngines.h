// Stand-in engines behind the statistics module's internal engine interface, for tests of
// the counter shells, the factories and the distributor's statistics: a trigger engine that
// records the events its filter let through and whose rate the test sets, a service-level
// engine that accepts the events it was told to resolve, and a field engine. Each engine's
// state is shared with the test through a handle that outlives the counter.
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Components/Common/Module/ComErrors.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

// Turns definition texts into engines whose behaviour a test can steer and watch. Constructing
// StandInCounterEngines installs it in the module; each parse then resolves the test's names first
// and builds an engine after. Trigger engines write their events into one shared state and read
// their rate from it, under its lock. A service-level engine accepts exactly the identifiers
// resolved for it, so the names have to be filled in before the parse. Trigger clones share the
// state but count from 0, while clones of the other two engines are copies that keep their value.
struct StandInTriggerState {
    std::mutex lock;
    // Holds the events of every engine that shares this state, clones included, in order of
    // arrival. Read it under lock while events may still come in.
    std::vector<KELvo::CallStats::TriggerEventView> seen;
    double rate = 0;
    Platform::DATE rateTime = 0;
    // Atomic because constructors and destructors change it without taking lock. One parse and one
    // CloneDefinition give 2; it is 0 again once both engines are gone.
    std::atomic<int> liveEngines{0};
};

class StandInTriggerEngine final : public KELvo::CallStats::ITriggerEngine {
public:
    StandInTriggerEngine(std::shared_ptr<StandInTriggerState> state, std::int32_t kindMask,
                         KELvo::Acd::ACDCounterValueType type)
        : m_state(std::move(state)), m_kindMask(kindMask), m_type(type)
    {
        // Goes through m_state, since the parameter has been moved from and is empty by now.
        ++m_state->liveEngines;
    }
    ~StandInTriggerEngine() override { --m_state->liveEngines; }

    std::int32_t KindMask() const override { return m_kindMask; }
    KELvo::Acd::ACDCounterValueType ValueType() const override { return m_type; }
    // Counts the event and tells the subscribers, with the event's numbers and 1 as argument.
    void Process(const KELvo::CallStats::TriggerEventView& view, KELvo::CallStats::ICounterFire& fire) override
    {
        {
            // The lock covers the append alone and is released before Fire, so a subscriber that
            // calls Rate from its callback does not wait on a mutex its own thread holds.
            std::lock_guard<std::mutex> g(m_state->lock);
            m_state->seen.push_back(view);
        }
        // Raised before the notification is filled, so the first event after construction or Reset
        // reports a newValue of 1, the second 2.
        ++m_count;
        KELvo::CallStats::CounterNotification n;
        n.time = view.time;
        n.agent = view.agent;
        n.agentSession = view.agentSession;
        n.customerSession = view.customerSession;
        n.queue = view.queue;
        n.argument = Platform::Variant(std::int32_t{1});
        n.newValue = Platform::Variant(m_count);
        fire.Fire(n);
    }
    Platform::Variant Value() override { return Platform::Variant(m_count); }
    void Rate(double* rate, Platform::DATE* time) override
    {
        std::lock_guard<std::mutex> g(m_state->lock);
        *rate = m_state->rate;
        *time = m_state->rateTime;
    }
    // Resets this engine's own count; the shared seen list and the rate stay as they were.
    void Reset() override { m_count = 0; }
    std::unique_ptr<KELvo::CallStats::ITriggerEngine> CloneDefinition() const override
    {
        return std::make_unique<StandInTriggerEngine>(m_state, m_kindMask, m_type);
    }

private:
    std::shared_ptr<StandInTriggerState> m_state;
    std::int32_t m_kindMask;
    KELvo::Acd::ACDCounterValueType m_type;
    std::int32_t m_count = 0;
};

class StandInServiceLevelEngine final : public KELvo::CallStats::IServiceLevelEngine {
public:
    explicit StandInServiceLevelEngine(std::vector<std::int32_t> events) : m_events(std::move(events)) {}
    bool RecordEvent(std::int32_t eventId, std::int32_t, Platform::DATE) override
    {
        for (std::int32_t e : m_events)
            if (e == eventId) {
                // Returning at the first match counts an event once even when the list repeats an
                // identifier: with {7, 7}, event 7 adds 1.
                ++m_accepted;
                return true;
            }
        return false;
    }
    std::int32_t Value() override { return m_accepted; }
    void Clear() override { m_accepted = 0; }
    std::unique_ptr<KELvo::CallStats::IServiceLevelEngine> Clone() const override
    {
        // The copy constructor carries m_accepted along, so a clone of an engine at 3 starts at 3.
        return std::make_unique<StandInServiceLevelEngine>(*this);
    }

private:
    std::vector<std::int32_t> m_events;
    std::int32_t m_accepted = 0;
};

class StandInFieldEngine final : public KELvo::CallStats::IFieldEngine {
public:
    void Reset() override { m_value = Platform::Variant(); }
    Platform::Variant Value() override { return m_value; }
    KELvo::Acd::ACDCounterValueType ValueType() override { return KELvo::Acd::ACDCounterValueType_String; }
    Platform::HRESULT CountEx(KELvo::CallStats::ICallStatsRecord* record) override
    {
        Platform::Bstr name;
        const Platform::HRESULT hr = record->get_EventName(&name);
        // When the name cannot be read, the previous value stays and the caller gets the failure
        // code.
        if (Platform::SUCCEEDED(hr))
            m_value = Platform::Variant(name);
        return hr;
    }
    std::unique_ptr<KELvo::CallStats::IFieldEngine> Clone() const override
    {
        return std::make_unique<StandInFieldEngine>(*this);
    }

private:
    Platform::Variant m_value;
};

// The engines, installed for the life of the object. A trigger definition containing
// "reject" fails with `rejectCode`; "kind=<n>" sets the kind mask; "duration" makes a
// duration counter. Every parse resolves `names` through the event-name source (as a
// customer-session name) and records the identifiers it got.
class StandInCounterEngines final : public KELvo::CallStats::ICounterEngines {
public:
    // The module gets this object's address, so the object has to outlive its use there. The
    // destructor sets null instead of an earlier set, so the lifetimes of two such objects should
    // not overlap.
    StandInCounterEngines() { KELvo::CallStats::SetCounterEngines(this); }
    ~StandInCounterEngines() { KELvo::CallStats::SetCounterEngines(nullptr); }
    StandInCounterEngines(const StandInCounterEngines&) = delete;
    StandInCounterEngines& operator=(const StandInCounterEngines&) = delete;

    std::shared_ptr<StandInTriggerState> trigger = std::make_shared<StandInTriggerState>();
    std::vector<std::u16string> names;
    std::vector<std::int32_t> resolved;
    Platform::HRESULT rejectCode = static_cast<Platform::HRESULT>(0xC0040260);
    bool simpleAllowReset = false;
    bool simpleBatched = false;
    int simpleBuilt = 0;

    std::unique_ptr<KELvo::CallStats::ITriggerEngine> ParseTrigger(const Platform::Bstr& definition,
                                                                   KELvo::CallStats::IEventIdSource& source) override
    {
        // Resolving comes before the reject check, so even a rejected definition leaves its
        // identifiers in resolved.
        Resolve(source);
        const std::u16string_view text = definition.View();
        if (text.find(u"reject") != std::u16string_view::npos)
            KELvo::ThrowComErrorDescription(rejectCode, "definition rejected");
        std::int32_t mask = 0;
        // The 5 skips "kind=". Base 0 lets stoul take decimal, 0x and leading-zero octal numbers,
        // and it stops at the first character that does not fit: "kind=0x10 duration" gives 16.
        // With no number after the marker stoul throws; without the marker the mask stays 0.
        if (auto at = text.find(u"kind="); at != std::u16string_view::npos)
            mask = static_cast<std::int32_t>(std::stoul(std::string(text.begin() + at + 5, text.end()), nullptr, 0));
        const auto type = text.find(u"duration") != std::u16string_view::npos ? KELvo::Acd::ACDCounterValueType_Duration
                                                                               : KELvo::Acd::ACDCounterValueType_Number;
        return std::make_unique<StandInTriggerEngine>(trigger, mask, type);
    }
    std::unique_ptr<KELvo::CallStats::IServiceLevelEngine>
    ParseServiceLevel(const Platform::Bstr&, KELvo::CallStats::IEventIdSource& source) override
    {
        Resolve(source);
        // The engine takes its own copy of resolved, so the next parse, which clears the list,
        // does not change what this engine accepts.
        return std::make_unique<StandInServiceLevelEngine>(resolved);
    }
    std::unique_ptr<KELvo::CallStats::IFieldEngine> ParseField(const Platform::Bstr&,
                                                               KELvo::CallStats::IEventIdSource& source) override
    {
        Resolve(source);
        return std::make_unique<StandInFieldEngine>();
    }
    Platform::ComPtr<KELvo::CallStats::ICallStatsCounter> BuildXml(const Platform::Bstr& definition,
                                                                   KELvo::CallStats::IEventIdSource& source) override
    {
        Resolve(source);
        (void)definition;
        KELvo::ThrowComError(Platform::E_NOTIMPL);
    }
    Platform::ComPtr<KELvo::CallStats::ICallStatsCounter> BuildSimple(bool allowReset, bool batched) override
    {
        // Recorded ahead of the throw, so the test can see how the call was made although it gets
        // no counter back.
        simpleAllowReset = allowReset;
        simpleBatched = batched;
        ++simpleBuilt;
        KELvo::ThrowComError(Platform::E_NOTIMPL);
    }
    Platform::ComPtr<KELvo::CallStats::ICallStatsCounter> BuildVerticalStorage(KELvo::Acd::IACDConnection*,
                                                                               const Platform::Bstr&) override
    {
        KELvo::ThrowComError(Platform::E_NOTIMPL);
    }

private:
    void Resolve(KELvo::CallStats::IEventIdSource& source)
    {
        // Starts afresh on each parse and keeps order and duplicates, so resolved[i] belongs to
        // names[i]. With no names the list is empty, and a service-level engine built from it
        // accepts nothing.
        resolved.clear();
        for (const auto& name : names)
            resolved.push_back(source.EventId(name, KELvo::Acd::ACDObjectsType_CustomerSession));
    }
};

} // namespace Testing
