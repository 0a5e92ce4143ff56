/*
 * Turns a trigger definition in XML into a graph of numbered states, then walks tracked objects
 * through it event by event. The parsed graph is shared read-only between an engine and its
 * clones, while positions, reference counts and enter and leave times live in the engine's own
 * table. Process asks Transition for a step and applies its flags in order: first the time stamp
 * and the notification, then the storing or erasing of the entry. Values and rates are computed
 * from that table and the count kept beside it, so the two have to change together.
 */
#include "Components/Acd/CallStats/TriggerEngine.h"

#include "Components/Acd/CallStats/Aggregators.h"
#include "Components/Acd/CallStats/CounterDefinition.h"
#include "Components/Acd/CallStats/XmlCounter.h"
#include "Components/Common/Module/ComErrors.h"

#include <array>
#include <string>

namespace KELvo::CallStats {

using Platform::Bstr;
using Platform::DATE;
using Platform::HRESULT;
using Platform::Variant;
using namespace Platform::Xml;

namespace {

constexpr HRESULT kInvalidReference = static_cast<HRESULT>(0xc0040273);

// The position found here is cast to ACDObjectsType and also picks the cache in Resolve, so the
// order has to match that enum and the length has to match m_cache.
constexpr std::array<std::u16string_view, 3> kKinds = {u"agent", u"agent session", u"customer session"};

// Builds the graph by recursion over nested event and state elements. States are passed around as
// indices, not references, because adding a state can move the whole vector.
class TriggerParser {
public:
    TriggerParser(CTriggerDefinition& definition, IEventIdSource& names) : m_definition(definition), m_names(names) {}

    // Adds one transition out of `source`. What the event does is decided by the first of these
    // present: a reference attribute, a goto attribute, a nested state; with none of them the
    // event makes the object leave.
    void ReadEvent(IXMLDOMElement* event, std::int32_t source)
    {
        const auto id = ReadDefinitionString(event, u"id");
        if (!id) ThrowComErrorMessage(kDefinitionAttributeMissing, u"id");
        const auto kind = ReadDefinitionString(event, u"kind");
        if (!kind) ThrowComErrorMessage(kDefinitionAttributeMissing, u"kind");
        std::size_t k = 0;
        while (k < kKinds.size() && kKinds[k] != *kind) ++k;
        if (k == kKinds.size()) ThrowComErrorMessage(kDefinitionInvalidKind, *kind, kKinds[0], kKinds[1], kKinds[2]);
        const std::int32_t eventId = Resolve(*id, k);

        if (const auto reference = ReadDefinitionString(event, u"reference")) {
            if (*reference == u"+") Set(source, eventId, kTriggerReferenceUp);
            else if (*reference == u"-") Set(source, eventId, kTriggerReferenceDown);
            else ThrowComErrorMessage(kInvalidReference, *reference);
            return;
        }
        // The target may be a state that is described later or that encloses this event;
        // StateIndex creates it empty if needed and a later state element fills it in.
        if (const auto target = ReadDefinitionString(event, u"goto")) {
            Set(source, eventId, StateIndex(*target));
            return;
        }
        const auto states = SelectDefinitionElements(event, u"state");
        if (states.empty()) {
            Set(source, eventId, kTriggerLeave);
            return;
        }
        // Just the first state element is followed; further ones under the same event are not
        // read.
        IXMLDOMElement* state = states.front().Get();
        const auto name = ReadDefinitionString(state, u"id");
        if (!name) ThrowComErrorMessage(kDefinitionAttributeMissing, u"id");
        // The index is taken before the inner events are read, so an inner goto can lead back to
        // this state and form a loop.
        const std::int32_t target = StateIndex(*name);
        Set(source, eventId, target);
        // The element read last decides, when several name the same state.
        m_definition.states[static_cast<std::size_t>(target)].alertable =
            ReadDefinitionString(state, u"alertable") == std::u16string(u"true");
        for (const auto& inner : SelectDefinitionElements(state, u"event")) ReadEvent(inner.Get(), target);
    }

private:
    // An event id repeated for the same state replaces the target but keeps its place in the list,
    // which matters because Transition takes the first match.
    void Set(std::int32_t source, std::int32_t eventId, std::int32_t target)
    {
        auto& transitions = m_definition.states[static_cast<std::size_t>(source)].transitions;
        for (auto& pair : transitions) {
            if (pair.first == eventId) {
                pair.second = target;
                return;
            }
        }
        transitions.emplace_back(eventId, target);
    }

    // State 0 is the unnamed start, present from the beginning, so the first name gets 1, the
    // second 2, and so on. For a known name the proposed index is dropped and the stored one
    // returned.
    std::int32_t StateIndex(const std::u16string& name)
    {
        auto [it, added] = m_stateNames.emplace(name, static_cast<std::int32_t>(m_definition.states.size()));
        if (added) m_definition.states.emplace_back();
        return it->second;
    }

    // Each name is asked of the source once per kind.
    std::int32_t Resolve(const std::u16string& name, std::size_t kind)
    {
        auto& cache = m_cache[kind];
        auto it = cache.find(name);
        if (it == cache.end())
            it = cache.emplace(name, m_names.EventId(name, static_cast<KELvo::Acd::ACDObjectsType>(kind))).first;
        return it->second;
    }

    CTriggerDefinition& m_definition;
    IEventIdSource& m_names;
    std::map<std::u16string, std::int32_t> m_stateNames;
    std::array<std::map<std::u16string, std::int32_t>, 3> m_cache;
};

} // namespace

// Works out the step without changing anything; Process applies it. `state` must be a valid index
// into states, as it is used unchecked.
TriggerStep CTriggerDefinition::Transition(std::int32_t eventId, std::int32_t state, std::int32_t references) const
{
    const TriggerState& from = states[static_cast<std::size_t>(state)];
    // An event with no matching transition counts as leaving, so a state has to list the events an
    // object may receive while staying tracked.
    std::int32_t target = kTriggerLeave;
    for (const auto& [id, to] : from.transitions) {
        // With the mask bit a stored 0x01000004 matches event 0x0000000C, because both have bit 4
        // set. The list order decides when both an exact id and a mask would match.
        if (id == eventId || ((id & kTriggerMaskBit) && (id & eventId))) {
            target = to;
            break;
        }
    }
    TriggerStep step{state, references, 0};
    // Counting references keeps the state and raises neither the entered nor the left flag, so it
    // causes no notification.
    if (target == kTriggerReferenceUp) {
        ++step.references;
        step.flags = TriggerStore;
        return step;
    }
    if (target == kTriggerReferenceDown) {
        // Two ups need two downs before a third down leaves: the count goes 2, 1, 0, and at 0 the
        // event falls through to the leave step below.
        if (references > 0) {
            --step.references;
            step.flags = TriggerStore;
            return step;
        }
        target = kTriggerLeave;
    }
    if (target == kTriggerLeave) {
        step.state = 0;
        step.references = 0;
        step.flags = TriggerForget | (from.alertable ? TriggerLeft : 0);
        return step;
    }
    step.state = target;
    const bool alertable = states[static_cast<std::size_t>(target)].alertable;
    step.flags = TriggerStore;
    // Only crossing the border between alertable and other states is reported. Moving from one
    // alertable state to another just stores the new state, so the enter time keeps running.
    if (!alertable && from.alertable) step.flags |= TriggerLeft;
    if (alertable && !from.alertable) step.flags |= TriggerEntered;
    return step;
}

CTriggerDefinition ParseTriggerDefinition(const Bstr& xml, IEventIdSource& names)
{
    ComPtr<IXMLDOMElement> root = LoadDefinitionRoot(xml);
    CTriggerDefinition definition;
    const auto type = ReadDefinitionString(root.Get(), u"type");
    if (!type || type->empty()) ThrowComErrorMessage(kDefinitionAttributeMissing, u"type");
    if (*type == u"number") definition.type = KELvo::Acd::ACDCounterValueType_Number;
    else if (*type == u"duration") definition.type = KELvo::Acd::ACDCounterValueType_Duration;
    else ThrowComErrorMessage(kDefinitionUnknownType, *type);
    // Without the attribute the function stays Sum. A number counter accepts only sum and max, so
    // avg or min there raises the invalid function error.
    if (const auto function = ReadDefinitionString(root.Get(), u"function")) {
        const bool duration = definition.type == KELvo::Acd::ACDCounterValueType_Duration;
        if (*function == u"sum") definition.function = TriggerFunction::Sum;
        else if (*function == u"max") definition.function = TriggerFunction::Max;
        else if (duration && *function == u"avg") definition.function = TriggerFunction::Avg;
        else if (duration && *function == u"min") definition.function = TriggerFunction::Min;
        else ThrowComErrorMessage(kDefinitionInvalidFunction, *function);
    }
    // The grouping attributes count by being present; their text is not looked at.
    if (ReadDefinitionString(root.Get(), u"g_agent")) definition.grouping |= CallStatsKind_Agent;
    if (ReadDefinitionString(root.Get(), u"g_agent_session")) definition.grouping |= CallStatsKind_AgentSession;
    if (ReadDefinitionString(root.Get(), u"g_customer_session")) definition.grouping |= CallStatsKind_CustomerSession;

    TriggerParser parser(definition, names);
    // Top-level events start from state 0, the state of an object that is not in the table.
    for (const auto& event : SelectDefinitionElements(root.Get(), u"event")) parser.ReadEvent(event.Get(), 0);
    return definition;
}

CTriggerEngine::CTriggerEngine(std::shared_ptr<const CTriggerDefinition> definition)
    : m_definition(std::move(definition))
{
}

void CTriggerEngine::Process(const TriggerEventView& view, ICounterFire& fire)
{
    // The key is built from the event's own kind bits, not from the definition's grouping. An
    // event with just the agent session bit, agent 7 and session 12 gets the key {0, 12, 0, 0}.
    const Key key{(view.kind & CallStatsKind_Agent) ? view.agent : 0,
                  (view.kind & CallStatsKind_AgentSession) ? view.agentSession : 0,
                  (view.kind & CallStatsKind_CustomerSession) ? view.customerSession : 0,
                  (view.kind & CallStatsKind_Queue) ? view.queue : 0};
    auto it = m_table.find(key);
    const std::int32_t state = it == m_table.end() ? 0 : it->second.state;
    const std::int32_t references = it == m_table.end() ? 0 : it->second.references;
    const TriggerStep step = m_definition->Transition(view.eventId, state, references);
    const bool duration = m_definition->type == KELvo::Acd::ACDCounterValueType_Duration;

    // This comes before the store or erase below because the notification needs the entry's
    // stamps, and its value must already include this change.
    if (step.flags & (TriggerEntered | TriggerLeft)) {
        if (it == m_table.end()) it = m_table.emplace(key, Entry{}).first;
        Entry& entry = it->second;
        const bool entered = step.flags & TriggerEntered;
        const bool wasInside = entry.Inside();
        if (entered) entry.enter = view.time;
        else entry.leave = view.time;
        // The count moves by the change in Inside(), not by the flag, so it stays equal to the
        // number of entries that the duration loop in ValueAt would visit.
        m_inside += (entry.Inside() ? 1 : 0) - (wasInside ? 1 : 0);
        entry.state = step.state;
        if (fire.Wanted()) {
            CounterNotification n;
            // A DATE counts in days: entered at 45000.25 and left at 45000.5 gives 0.25, which is
            // six hours. On entry the duration is 0.
            if (duration) n.argument = Variant::Date(entered ? 0 : entry.leave - entry.enter);
            else n.argument = Variant(std::int32_t{entered ? 1 : 0});
            n.time = view.time;
            n.agent = view.agent;
            n.agentSession = view.agentSession;
            n.customerSession = view.customerSession;
            n.queue = view.queue;
            // A count of objects inside needs no clock; only durations run up to now.
            n.newValue = ValueAt(duration ? CounterLocalNow() : 0);
            n.newRate = duration ? RateValue() : 0;
            fire.Fire(n);
        } else if (m_definition->function == TriggerFunction::Max && !duration) {
            // Nobody listens, but "max" still learns the peak this step may make.
            ValueAt(0);
        }
    }
    if (step.flags & TriggerStore) {
        if (it == m_table.end()) it = m_table.emplace(key, Entry{}).first;
        it->second.state = step.state;
        it->second.references = step.references;
    } else if ((step.flags & TriggerForget) && state != 0 && it != m_table.end()) {
        // Usually the leave stamp set above has already taken this entry out of the count. The
        // test catches an entry still inside by its stamps, which would otherwise stay counted
        // after it is erased.
        if (it->second.Inside()) --m_inside;
        m_table.erase(it);
    }
}

// Reading is not free of effects: for a number counter with Max it also raises m_max. With a peak
// of 5 and 3 inside it returns 5; with 7 inside it stores and returns 7.
Variant CTriggerEngine::ValueAt(DATE now)
{
    if (m_definition->type == KELvo::Acd::ACDCounterValueType_Number) {
        const std::int32_t inside = m_inside;
        if (m_definition->function == TriggerFunction::Max) {
            // The largest number seen since the last reset.
            if (inside < m_max) return Variant(m_max);
            m_max = inside;
        }
        return Variant(inside);
    }
    // Durations cover only the objects inside at `now`; finished stays add nothing. `now` and the
    // enter stamps, which come from event times, must be on the same clock.
    double sum = 0, max = 0, min = 0;
    std::int32_t inside = 0;
    for (const auto& [key, entry] : m_table) {
        if (!entry.Inside()) continue;
        const double d = now - entry.enter;
        ++inside;
        sum += d;
        if (d > max) max = d;
        // Zero stands for no minimum yet, so the first running duration sets it.
        if (min == 0 || d < min) min = d;
    }
    switch (m_definition->function) {
    // With nobody inside the average is 0 and the division is skipped.
    case TriggerFunction::Avg: return Variant::Date(inside ? sum / inside : 0);
    case TriggerFunction::Max: return Variant::Date(max);
    case TriggerFunction::Min: return Variant::Date(min);
    case TriggerFunction::Sum: break;
    }
    return Variant::Date(sum);
}

Variant CTriggerEngine::Value() { return ValueAt(CounterLocalNow()); }

// Tells how fast the duration value grows. With three objects inside, their sum grows three times
// as fast as the clock, while the average, maximum and minimum grow just as fast as it.
double CTriggerEngine::RateValue() const
{
    if (m_definition->function != TriggerFunction::Sum && m_inside > 0) return 1;
    return m_inside;
}

void CTriggerEngine::Rate(double* rate, DATE* time)
{
    // A number counter changes by events and not with time, so it has no rate.
    if (m_definition->type != KELvo::Acd::ACDCounterValueType_Duration) {
        *rate = 0;
        *time = 0;
        return;
    }
    *time = CounterLocalNow();
    *rate = RateValue();
}

// Objects that are inside now are forgotten as well; their next event is taken from state 0 again.
void CTriggerEngine::Reset()
{
    m_table.clear();
    m_inside = 0;
    m_max = 0;
}

// The copy shares the parsed definition but starts with an empty table and no peak.
std::unique_ptr<ITriggerEngine> CTriggerEngine::CloneDefinition() const
{
    return std::make_unique<CTriggerEngine>(m_definition);
}

std::unique_ptr<ITriggerEngine> BuildTriggerEngine(const Bstr& definition, IEventIdSource& names)
{
    try {
        return std::make_unique<CTriggerEngine>(
            std::make_shared<const CTriggerDefinition>(ParseTriggerDefinition(definition, names)));
    } catch (const Platform::ComError& e) {
        // The rethrow passes on the same exception, so the caller still gets the original error
        // after it has been logged.
        LogCounterInitialisationFailure(e.Error());
        throw;
    }
}

} // namespace KELvo::CallStats
