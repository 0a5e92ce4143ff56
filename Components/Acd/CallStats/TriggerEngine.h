// The trigger counter's engine: the state graph read from its definition, the tracking of
// agents, agent sessions and customer sessions through it, and the value, rate and
// notifications made when one of them enters or leaves an alertable state. No lock of its
// own: the counter object serialises every call.
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace KELvo::CallStats {

enum TriggerFlags : std::int32_t { TriggerForget = 1, TriggerStore = 2, TriggerEntered = 4, TriggerLeft = 8 };

inline constexpr std::int32_t kTriggerLeave = -1;
inline constexpr std::int32_t kTriggerReferenceUp = -2;
inline constexpr std::int32_t kTriggerReferenceDown = -3;
// A stored event id with this bit matches every event id sharing a set bit with it.
inline constexpr std::int32_t kTriggerMaskBit = 0x01000000;

struct TriggerState {
    std::vector<std::pair<std::int32_t, std::int32_t>> transitions; // (event id, target)
    bool alertable = false;
};

struct TriggerStep {
    std::int32_t state = 0;
    std::int32_t references = 0;
    std::int32_t flags = 0;
};

enum class TriggerFunction { Sum, Max, Avg, Min };

struct CTriggerDefinition {
    KELvo::Acd::ACDCounterValueType type = KELvo::Acd::ACDCounterValueType_Number;
    TriggerFunction function = TriggerFunction::Sum;
    std::int32_t grouping = 0;
    std::vector<TriggerState> states{1};

    // The transition rule for event `eventId` of an object in `state` with `references`.
    TriggerStep Transition(std::int32_t eventId, std::int32_t state, std::int32_t references) const;
};

// Reads a trigger definition; a fault raises its message id with the module's text.
CTriggerDefinition ParseTriggerDefinition(const Platform::Bstr& xml, IEventIdSource& names);

class CTriggerEngine final : public ITriggerEngine {
public:
    explicit CTriggerEngine(std::shared_ptr<const CTriggerDefinition> definition);

    std::int32_t KindMask() const override { return m_definition->grouping; }
    KELvo::Acd::ACDCounterValueType ValueType() const override { return m_definition->type; }
    void Process(const TriggerEventView& view, ICounterFire& fire) override;
    Platform::Variant Value() override;
    void Rate(double* rate, Platform::DATE* time) override;
    void Reset() override;
    void ResetRow() override { m_max = 0; }
    std::unique_ptr<ITriggerEngine> CloneDefinition() const override;

    std::size_t TrackedCount() const { return m_table.size(); }

private:
    struct Entry {
        Platform::DATE enter = 0, leave = 0;
        std::int32_t state = 0, references = 0;
        bool Inside() const { return enter > leave; }
    };
    // agent, agent session, customer session, queue: each zeroed when its kind is not in the
    // key's own mask.
    using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

    Platform::Variant ValueAt(Platform::DATE now);
    double RateValue() const;

    std::shared_ptr<const CTriggerDefinition> m_definition;
    std::map<Key, Entry> m_table;
    // The entries inside, kept as they change: every notification tells the count, which
    // counting the table would make a pass over every tracked object per event.
    std::int32_t m_inside = 0;
    std::int32_t m_max = 0;
};

// The engine of a parsed definition.
std::unique_ptr<ITriggerEngine> BuildTriggerEngine(const Platform::Bstr& definition, IEventIdSource& names);

} // namespace KELvo::CallStats
