/*
 * Turns the XML text of a counter into a CCounterDefinition: the root's attributes choose the
 * aggregator and the grouping, and its nested event and state elements become a graph of
 * transitions. ParseCounterDefinition loads the root, checks the attributes, has the aggregator
 * made and then gives the top-level events to a single Parser, which descends recursively. That
 * Parser keeps the state names and resolved event ids for the whole definition, so an event can
 * refer to a state named under another one. States are referred to by index, and faults leave as
 * raised COM errors, not as return values.
 */
#include "Components/Acd/CallStats/CounterDefinition.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Xml/Dom.h"

#include <array>
#include <map>
#include <optional>
#include <string_view>

namespace KELvo::CallStats {

using namespace Platform::Xml;
using Platform::Bstr;
using Platform::Variant;

// An absent attribute gives no value while an empty one gives an empty string; callers rely on the
// difference, as with the grouping flags.
std::optional<std::u16string> ReadDefinitionString(IXMLDOMElement* element, std::u16string_view name)
{
    Variant raw;
    CheckComResult(element->getAttribute(Bstr(name), &raw));
    if (raw.Type() == Platform::VT_NULL || raw.Type() == Platform::VT_EMPTY) return std::nullopt;
    Variant converted;
    if (HRESULT hr = Platform::ChangeType(converted, raw, Platform::VT_BSTR); Platform::FAILED(hr)) ThrowComError(hr);
    return std::u16string(converted.Str().View());
}

std::vector<ComPtr<IXMLDOMElement>> SelectDefinitionElements(IXMLDOMNode* parent, const char16_t* path)
{
    ComPtr<IXMLDOMNodeList> list;
    CheckComResult(parent->selectNodes(Bstr(path), list.Put()));
    std::vector<ComPtr<IXMLDOMElement>> out;
    for (;;) {
        ComPtr<IXMLDOMNode> node;
        CheckComResult(list->nextNode(node.Put()));
        // The end of the list is a successful call that returns a null node.
        if (!node) break;
        ComPtr<IXMLDOMElement> element;
        // A path may also select nodes that are not elements, such as text; those are skipped
        // without an error.
        if (Platform::SUCCEEDED(node->QueryInterface(IID_IXMLDOMElement, element.PutVoid()))) out.push_back(element);
    }
    return out;
}

ComPtr<IXMLDOMElement> LoadDefinitionRoot(const Bstr& xml)
{
    ComPtr<IXMLDOMDocument2> document = CreateDocument();
    if (!document) ThrowComError(Platform::E_OUTOFMEMORY);
    CheckComResult(document->put_async(Platform::VARIANT_FALSE));
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    CheckComResult(document->loadXML(xml, &loaded));
    // Malformed text is reported through this flag while the call's HRESULT still counts as
    // success, so checking the result alone would miss it.
    if (!loaded) ThrowComErrorMessage(kDefinitionLoadFailed);
    ComPtr<IXMLDOMElement> root;
    CheckComResult(document->get_documentElement(root.Put()));
    if (!root) ThrowComErrorMessage(kDefinitionLoadFailed);
    return root;
}

namespace {

constexpr HRESULT kAttributeMissing = kDefinitionAttributeMissing;
constexpr HRESULT kElementMissing = static_cast<HRESULT>(0xc0040262);
constexpr HRESULT kUnknownType = kDefinitionUnknownType;
constexpr HRESULT kInvalidKind = kDefinitionInvalidKind;
constexpr HRESULT kInvalidFunction = kDefinitionInvalidFunction;
constexpr HRESULT kInvalidCount = static_cast<HRESULT>(0xc0040266);
constexpr HRESULT kEmptyEventId = static_cast<HRESULT>(0xc0040271);
constexpr HRESULT kInvalidCombination = static_cast<HRESULT>(0xc0040277);

// The position of a word is its enum value: these follow AggregatorType and kFunctions follows
// AggregatorFunction, so "avg" at index 1 is AggAvg. Reordering a table would silently select
// another aggregator.
constexpr std::array<std::u16string_view, 4> kTypes = {u"number", u"duration", u"date", u"time"};
constexpr std::array<std::u16string_view, 8> kFunctions = {u"sum",   u"avg",   u"min",             u"max",
                                                           u"count", u"union", u"overlappedcount", u"uniquecount"};
constexpr std::array<std::u16string_view, 3> kKinds = {u"agent", u"agent session", u"customer session"};
// Runs parallel to kKinds, one bit for each kind: "agent session" is index 1 and so has
// 0x10000000.
constexpr std::array<std::int32_t, 3> kKindMasks = {0x20000000, 0x10000000, 0x40000000};

template <std::size_t N>
int IndexOf(const std::array<std::u16string_view, N>& words, std::u16string_view word)
{
    // The match is exact and case-sensitive: "sum" gives 0, "Sum" gives -1.
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word) return static_cast<int>(i);
    return -1;
}

// The attribute converted to vt; none when the element has no such attribute.
std::optional<Variant> ReadTypedAttribute(IXMLDOMElement* element, std::u16string_view name, Platform::VARTYPE vt)
{
    Variant raw;
    CheckComResult(element->getAttribute(Bstr(name), &raw));
    if (raw.Type() == Platform::VT_NULL || raw.Type() == Platform::VT_EMPTY) return std::nullopt;
    Variant converted;
    // Text that does not convert, such as "abc" read as a number, raises; it is not treated as
    // absent.
    if (HRESULT hr = Platform::ChangeType(converted, raw, vt); Platform::FAILED(hr)) ThrowComError(hr);
    return converted;
}

std::optional<std::u16string> ReadString(IXMLDOMElement* element, std::u16string_view name)
{
    return ReadDefinitionString(element, name);
}

std::u16string Required(IXMLDOMElement* element, const char16_t* name)
{
    auto v = ReadString(element, name);
    // An empty value counts as missing here, unlike in Present.
    if (!v || v->empty()) ThrowComErrorMessage(kAttributeMissing, name);
    return *v;
}

// An attribute that must be there, empty or not.
std::u16string Present(IXMLDOMElement* element, const char16_t* name)
{
    auto v = ReadString(element, name);
    if (!v) ThrowComErrorMessage(kAttributeMissing, name);
    return *v;
}

std::vector<ComPtr<IXMLDOMElement>> Select(IXMLDOMNode* parent, const char16_t* path)
{
    return SelectDefinitionElements(parent, path);
}

// Lends an element to the aggregator factory without taking a reference, so the element must
// outlive it. When an attribute is absent, the caller's variable keeps its value.
class DomAttributes final : public IDefinitionAttributes {
public:
    explicit DomAttributes(IXMLDOMElement* element) : m_element(element) {}
    bool ReadDouble(std::u16string_view name, double& value) const override
    {
        auto v = ReadTypedAttribute(m_element, name, Platform::VT_R8);
        if (v) value = v->R8();
        return v.has_value();
    }
    bool ReadString(std::u16string_view name, std::u16string& value) const override
    {
        auto v = CallStats::ReadString(m_element, name);
        if (v) value = *v;
        return v.has_value();
    }

private:
    IXMLDOMElement* m_element;
};

class Parser {
public:
    Parser(CCounterDefinition& definition, IEventIdSource& names) : m_definition(definition), m_names(names) {}

    // Builds the transition of one event element. A "goto" decides the target first, then a nested
    // state, and an event with neither is a leaf. Events inside a nested state are parsed by
    // recursion and stored in that state, not in the returned transition.
    EventTransition ParseEvent(IXMLDOMElement* event)
    {
        const std::u16string id = Present(event, u"id");
        const std::u16string kind = Present(event, u"kind");
        // The action starts as ActionMove, so an event that has a target but no "count" only
        // changes the state.
        EventTransition t;
        Resolve(id, kind, t);
        if (auto count = ReadString(event, u"count")) {
            if (*count == u"occurrence") t.action = ActionOccurrence;
            else if (*count == u"begin") t.action = ActionBegin;
            else if (*count == u"end") t.action = ActionEnd;
            else if (*count == u"break") t.action = ActionBreak;
            else ThrowComErrorMessage(kInvalidCount, *count, u"occurrence", u"begin", u"end", u"break");
        }
        if (auto target = ReadString(event, u"goto")) {
            t.target = StateIndex(*target);
            // With a "goto" present, state elements nested in this event are not read.
            return t;
        }
        auto states = Select(event, u"state");
        if (states.empty()) {
            // A leaf completes the span, so its action becomes ActionCount whatever "count" said,
            // except for a break: count="end" on a leaf ends up as action 2 with target -1.
            if (t.action != ActionBreak) t.action = ActionCount;
            t.target = -1;
            return t;
        }
        t.target = StateIndex(Present(states.front().Get(), u"id"));
        for (const auto& child : Select(states.front().Get(), u"event")) {
            EventTransition inner = ParseEvent(child.Get());
            // The state is indexed only after the recursive call, which may add states and
            // reallocate the vector; a reference taken before it could dangle.
            m_definition.states[static_cast<std::size_t>(t.target)].push_back(inner);
        }
        return t;
    }

private:
    std::int32_t StateIndex(const std::u16string& name)
    {
        // States are numbered by first mention, in a "goto" or a state element alike: "a" gets 0,
        // "b" gets 1, and a later "a" gets 0 again. A "goto" may thus name a state whose events
        // come later, and a state described twice collects the events of both places.
        auto [it, added] = m_stateNames.emplace(name, static_cast<std::int32_t>(m_definition.states.size()));
        if (added) m_definition.states.emplace_back();
        return it->second;
    }

    void Resolve(const std::u16string& id, const std::u16string& kind, EventTransition& t)
    {
        // The cache is keyed by the id text alone, as the definitions have always been read.
        if (auto it = m_cache.find(id); it != m_cache.end()) {
            t.eventId = it->second.first;
            t.kindMask = it->second.second;
            return;
        }
        // An unknown kind gives -1, which passes only when id and kind are both "*".
        const int k = IndexOf(kKinds, kind);
        if (k < 0 && !(kind == u"*" && id == u"*"))
            ThrowComErrorMessage(kInvalidKind, kind, kKinds[0], kKinds[1], kKinds[2]);
        // A wildcard matches by kind bit, not by id: kind "agent" gives 0x20000000, and kind "*"
        // gives 0x70000000, all three bits together. It returns before the cache is filled,
        // because its result depends on the kind.
        if (id == u"*") {
            t.eventId = 0;
            t.kindMask = k < 0 ? 0x70000000 : kKindMasks[static_cast<std::size_t>(k)];
            return;
        }
        // A zero mask makes EventTransition::Matches compare the event id exactly. From here on k
        // is a valid index, since the only case that allows -1 has returned above.
        t.kindMask = 0;
        if (id.empty()) ThrowComErrorMessage(kEmptyEventId);
        t.eventId = m_names.EventId(id, static_cast<KELvo::Acd::ACDObjectsType>(k));
        m_cache.emplace(id, std::make_pair(t.eventId, t.kindMask));
    }

    CCounterDefinition& m_definition;
    IEventIdSource& m_names;
    std::map<std::u16string, std::int32_t> m_stateNames;
    std::map<std::u16string, std::pair<std::int32_t, std::int32_t>> m_cache;
};

} // namespace

// The aggregator is held by a unique_ptr, so the struct cannot be copied as a whole; a field added
// to it must be added here too.
CCounterDefinition CCounterDefinition::Clone() const
{
    CCounterDefinition copy;
    copy.grouping = grouping;
    copy.topLevel = topLevel;
    copy.states = states;
    copy.aggregator = aggregator ? aggregator->Clone() : nullptr;
    copy.name = name;
    return copy;
}

CCounterDefinition ParseCounterDefinition(const Bstr& xml, IEventIdSource& names)
{
    ComPtr<IXMLDOMElement> root = LoadDefinitionRoot(xml);

    CCounterDefinition definition;
    auto type = ReadString(root.Get(), u"type");
    if (!type || type->empty()) ThrowComErrorMessage(kAttributeMissing, u"type");
    const int typeIndex = IndexOf(kTypes, *type);
    if (typeIndex < 0) ThrowComErrorMessage(kUnknownType, *type);
    definition.name = Required(root.Get(), u"name");
    // Only an absent function means "sum"; an empty one is looked up like any other word and
    // raises.
    const std::u16string function = ReadString(root.Get(), u"function").value_or(u"sum");
    const int functionIndex = IndexOf(kFunctions, function);
    if (functionIndex < 0) ThrowComErrorMessage(kInvalidFunction, function);
    const auto discreteText = ReadString(root.Get(), u"discrete");
    // An absent attribute means discrete, but a present one must read exactly "true": "1" or
    // "True" selects the continuous form.
    const bool discrete = !discreteText || *discreteText == u"true";
    std::int32_t depth = 0;
    if (auto d = ReadTypedAttribute(root.Get(), u"depth", Platform::VT_I4)) depth = d->I4();
    // Presence alone sets a grouping flag, whatever the value, so g_agent="false" groups by agent
    // as well. With g_agent and g_customer_session the result is 8 | 2 = 10.
    if (ReadString(root.Get(), u"g_agent")) definition.grouping |= kGroupAgent;
    if (ReadString(root.Get(), u"g_agent_session")) definition.grouping |= kGroupAgentSession;
    if (ReadString(root.Get(), u"g_customer_session")) definition.grouping |= kGroupCustomerSession;

    // The attribute reader is a temporary that ends with this statement, so the factory has to
    // read what it needs during the call.
    definition.aggregator = CreateAggregator(functionIndex, typeIndex, discrete, depth, DomAttributes(root.Get()));
    if (!definition.aggregator) ThrowComErrorMessage(kInvalidCombination, function, *type);

    Parser parser(definition, names);
    auto events = Select(root.Get(), u"event");
    if (events.empty()) ThrowComErrorMessage(kElementMissing, u"event");
    // Document order is kept, both here and in the lists of the states.
    for (const auto& event : events) definition.topLevel.push_back(parser.ParseEvent(event.Get()));
    return definition;
}

} // namespace KELvo::CallStats
