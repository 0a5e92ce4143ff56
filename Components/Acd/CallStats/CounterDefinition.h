// The definition of an XML counter: its grouping, the aggregator chosen from its function,
// type, "discrete" and "depth", and the state graph over statistics events that decides
// when a tracked object begins, ends and completes a counted span.
#pragma once
#include "Components/Acd/CallStats/Aggregators.h"
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Platform/Xml/Dom.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::CallStats {

enum TransitionAction : std::int32_t {
    ActionBreak = 0, ActionMove = 1, ActionCount = 2, ActionBegin = 4, ActionEnd = 8, ActionOccurrence = 12,
};

// Grouping flags of a definition.
inline constexpr std::int32_t kGroupAgent = 8;
inline constexpr std::int32_t kGroupAgentSession = 4;
inline constexpr std::int32_t kGroupCustomerSession = 2;

struct EventTransition {
    std::int32_t target = -1; // state index; -1 none
    std::int32_t action = ActionMove;
    std::int32_t kindMask = 0; // matches every event id with one of these bits
    std::int32_t eventId = 0;

    bool Matches(std::int32_t id) const { return (kindMask & id) != 0 || (kindMask == 0 && id == eventId); }
    bool operator==(const EventTransition&) const = default;
};

struct CCounterDefinition {
    std::int32_t grouping = 0;
    std::vector<EventTransition> topLevel; // for objects in no state
    std::vector<std::vector<EventTransition>> states;
    std::unique_ptr<CCounterAggregator> aggregator;
    std::u16string name;

    // The same definition with a clone of the aggregator.
    CCounterDefinition Clone() const;
};

// Faults of counter definitions: each is the HRESULT a creation returns and the id of its
// text in the module's message table.
inline constexpr Platform::HRESULT kDefinitionAttributeMissing = static_cast<Platform::HRESULT>(0xc0040260);
inline constexpr Platform::HRESULT kDefinitionLoadFailed = static_cast<Platform::HRESULT>(0xc0040261);
inline constexpr Platform::HRESULT kDefinitionUnknownType = static_cast<Platform::HRESULT>(0xc0040263);
inline constexpr Platform::HRESULT kDefinitionInvalidKind = static_cast<Platform::HRESULT>(0xc0040264);
inline constexpr Platform::HRESULT kDefinitionInvalidFunction = static_cast<Platform::HRESULT>(0xc0040265);

// Reading the definitions that are DOM documents (the XML and trigger counters'): the
// document element of a text (0xc0040261 when it does not parse), an attribute as text
// (none when absent), and the elements a path selects.
Platform::ComPtr<Platform::Xml::IXMLDOMElement> LoadDefinitionRoot(const Platform::Bstr& xml);
std::optional<std::u16string> ReadDefinitionString(Platform::Xml::IXMLDOMElement* element, std::u16string_view name);
std::vector<Platform::ComPtr<Platform::Xml::IXMLDOMElement>> SelectDefinitionElements(Platform::Xml::IXMLDOMNode* parent,
                                                                                       const char16_t* path);

// Parses a counter's XML; a fault raises its message id with the module's text.
CCounterDefinition ParseCounterDefinition(const Platform::Bstr& xml, IEventIdSource& names);

} // namespace KELvo::CallStats
