/*
 * Reads the counters configuration from an XML document into maps of counter definitions and sets.
 * LoadFromText and LoadFromFile differ only in how they fill the document; both go through Load,
 * which parses it, lets Read fill temporary maps and moves these into the object once Read has
 * returned. Read takes the `counter` elements before the `set` elements and leans on small helpers
 * that turn words into table positions and absent attributes into errors. Errors leave as
 * exceptions, so a failed load keeps what an earlier one stored.
 */
#include "Components/Acd/QueueEngine/CounterConfiguration.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Xml/Dom.h"

#include <algorithm>
#include <array>

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using namespace Platform::Xml;

// Raised for a missing or empty required attribute, a name or id declared twice, and a word the
// tables below do not hold. Missing elements and asserted attributes raise E_FAIL instead.
constexpr HRESULT kBadConfiguration = static_cast<HRESULT>(0x8005090A);

// The position of a word is the number stored in objectKind, so the order is part of the data:
// "queue" is 3. The kinds that can be event sources must stay in front, because kEventSourceKinds
// cuts the table by length.
constexpr std::array<std::u16string_view, 5> kObjectKinds = {u"agent", u"agent session", u"customer session", u"queue",
                                                             u"global"};
// With this limit "customer session" (2) is accepted as an event source, while "queue" (3) and
// "global" (4) are unknown there although a scope may name them.
constexpr std::size_t kEventSourceKinds = 3;
// Positions become CCounterDefinition::valueType: "current duration" is stored as 2.
constexpr std::array<std::u16string_view, 6> kValueTypes = {u"number", u"duration", u"current duration",
                                                            u"date",   u"time",     u"string"};
// Positions become CCounterDefinition::aggregation: "avg" is stored as 3.
constexpr std::array<std::u16string_view, 6> kAggregations = {u"sum", u"min", u"max", u"avg", u"first", u"last"};

// Exact, case-sensitive search among the first `limit` words; -1 when none is equal. `limit` must
// not exceed N, since the loop does not check it against the array.
template <std::size_t N>
int IndexOf(const std::array<std::u16string_view, N>& words, std::u16string_view word, std::size_t limit = N)
{
    for (std::size_t i = 0; i < limit; ++i)
        if (words[i] == word) return static_cast<int>(i);
    return -1;
}

// Folds only the letters A to Z, without regard to locale: "Calls" equals "CALLS", but an accented
// capital differs from its small form.
bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    // The sizes are compared first because this form of std::equal reads as many units from `b` as
    // `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return lower(x) == lower(y);
           });
}

// The direct children of the element with this name, in document order.
std::vector<ComPtr<IXMLDOMElement>> Children(IXMLDOMNode* parent, const char16_t* name)
{
    ComPtr<IXMLDOMNodeList> list;
    CheckComResult(parent->selectNodes(Bstr(name), list.Put()));
    std::vector<ComPtr<IXMLDOMElement>> out;
    for (;;) {
        ComPtr<IXMLDOMNode> node;
        CheckComResult(list->nextNode(node.Put()));
        // A null node marks the end of the list; it is not an error.
        if (!node) break;
        ComPtr<IXMLDOMElement> element;
        // A selected node that is not an element is passed over silently.
        if (Platform::SUCCEEDED(node->QueryInterface(IID_IXMLDOMElement, element.PutVoid()))) out.push_back(element);
    }
    return out;
}

// The attribute converted to `vt`; none when it is absent. A value that does not convert
// raises the conversion's error.
std::optional<Variant> Attribute(IXMLDOMElement* element, const char16_t* name, Platform::VARTYPE vt)
{
    Variant raw;
    CheckComResult(element->getAttribute(Bstr(name), &raw));
    // Absence shows as a null or empty variant. An attribute written with an empty value is
    // present, so as VT_BSTR it comes back as an empty string and not as none.
    if (raw.Type() == Platform::VT_NULL || raw.Type() == Platform::VT_EMPTY) return std::nullopt;
    Variant converted;
    if (HRESULT hr = Platform::ChangeType(converted, raw, vt); Platform::FAILED(hr)) ThrowComError(hr);
    return converted;
}

// A required string attribute: present, a string and not empty.
std::u16string RequiredString(IXMLDOMElement* element, const char16_t* name)
{
    Variant raw;
    CheckComResult(element->getAttribute(Bstr(name), &raw));
    Variant converted;
    // Absent, not convertible and empty all end in the same error, which names the attribute. The
    // conversion's own error is dropped here, unlike in Attribute.
    if (raw.Type() == Platform::VT_NULL || raw.Type() == Platform::VT_EMPTY ||
        Platform::FAILED(Platform::ChangeType(converted, raw, Platform::VT_BSTR)) || converted.Str().View().empty())
        ThrowComErrorFormat(kBadConfiguration, u"Cannot find atribute %1", std::u16string(name));
    return std::u16string(converted.Str().View());
}

// An attribute whose absence is a fault of the document's writer, raised as an assertion.
Variant AssertedAttribute(IXMLDOMElement* element, const char16_t* name, Platform::VARTYPE vt, const char* expression)
{
    std::optional<Variant> value = Attribute(element, name, vt);
    // Only absence fails; an empty string passes. ReadScope needs this, as an empty filter has a
    // meaning of its own.
    if (!value) ThrowAssertionFailed(Platform::E_FAIL, expression);
    return *value;
}

// The node's text without markup, including that of its descendants.
std::u16string Text(IXMLDOMNode* node)
{
    Bstr text;
    CheckComResult(node->get_text(&text));
    return std::u16string(text.View());
}

// The entry in `locale` when there is one, else the last in 1033, else nothing.
template <class Take>
void ChooseDisplayName(IXMLDOMElement* parent, std::uint32_t locale, Take take)
{
    // `take` can run more than once, so it has to replace what it stored before. With locale 1031
    // and entries in 1033 then 1031, it runs for both and the second stays. With locale 1033 the
    // first 1033 entry already ends the loop.
    for (const auto& entry : Children(parent, u"display_name")) {
        // Read before the entry is judged, so an entry in an unrelated language also fails the
        // document when it has no locale. Entries after the exact match are not visited.
        const std::uint32_t at = AssertedAttribute(entry.Get(), u"locale", Platform::VT_UI4,
                                                   "KELvo::ACD::GetAttribute(csAttrLocale, pDisplayName,&vtLocale,VT_UI4)")
                                     .UI4();
        if (at != kDefaultCounterLocale && at != locale) continue;
        take(entry.Get());
        if (at == locale) break;
    }
}

// Reads the first `scope` element; further ones are ignored. A scope without event sources is
// accepted and leaves `sources` empty, in which case Matches answers false for any event.
CCounterScope ReadScope(IXMLDOMElement* counter)
{
    auto scopes = Children(counter, u"scope");
    if (scopes.empty()) ThrowAssertionFailed(Platform::E_FAIL, "KELvo::ACD::GetNextElement(pScopeList,&pScope)");
    IXMLDOMElement* scope = scopes.front().Get();
    const Variant object = AssertedAttribute(scope, u"object", Platform::VT_BSTR,
                                             "KELvo::ACD::GetAttribute(csAttrObject, pScope,&vtInstance,VT_BSTR)");
    CCounterScope result;
    result.objectKind = IndexOf(kObjectKinds, object.Str().View());
    if (result.objectKind < 0)
        ThrowComErrorFormat(kBadConfiguration, u"Unknown scope object type %1", std::u16string(object.Str().View()));
    for (const auto& source : Children(scope, u"event_source")) {
        const std::u16string kind = RequiredString(source.Get(), u"object");
        const Variant filter = AssertedAttribute(source.Get(), u"filter", Platform::VT_BSTR,
                                                 "KELvo::ACD::GetAttribute(csAttrFilter, pEventSource,&vtFilter,VT_BSTR)");
        EventSourceEntry entry;
        // Searches the first three kinds only, so a kind that is valid for the scope itself can
        // still be unknown here.
        entry.objectKind = IndexOf(kObjectKinds, kind, kEventSourceKinds);
        if (entry.objectKind < 0) ThrowComErrorFormat(kBadConfiguration, u"Unknown event source object type %1", kind);
        // An empty filter is stored as none, which Matches takes as "any source name".
        if (!filter.Str().View().empty()) entry.filter = std::u16string(filter.Str().View());
        result.sources.push_back(std::move(entry));
    }
    return result;
}

// The serialised XML of every child node of the first `data` element, one after another.
std::u16string ReadData(IXMLDOMElement* counter)
{
    auto datas = Children(counter, u"data");
    if (datas.empty()) ThrowAssertionFailed(Platform::E_FAIL, "KELvo::ACD::GetNextElement(pDataList,&pData)");
    ComPtr<IXMLDOMNodeList> children;
    // An empty `data` element gives an empty text; only a missing element is an error.
    CheckComResult(datas.front()->get_childNodes(children.Put()));
    std::u16string text;
    for (;;) {
        ComPtr<IXMLDOMNode> child;
        CheckComResult(children->nextNode(child.Put()));
        if (!child) break;
        Bstr xml;
        CheckComResult(child->get_xml(&xml));
        text += xml.View();
    }
    return text;
}

} // namespace

// An object without a source name can reach only entries that have no filter. With an entry of
// kind 2 filtered by "chat", the call (2, "chat") matches, while (2, "Chat") and (2, none) do not.
bool CCounterScope::Matches(std::int32_t kind, const std::optional<std::u16string>& sourceName) const
{
    return std::any_of(sources.begin(), sources.end(), [&](const EventSourceEntry& e) {
        return e.objectKind == kind && (!e.filter || e.filter->empty() || (sourceName && *e.filter == *sourceName));
    });
}

namespace {

// Fills the caller's containers as it goes and may throw half-way, leaving them partly filled.
// Load therefore passes temporaries.
void Read(IXMLDOMDocument2* document, std::uint32_t locale, std::u16string& version,
          std::map<std::u16string, CCounterDefinition>& definitions, std::map<std::u16string, CCounterSet>& sets)
{
    ComPtr<IXMLDOMElement> root;
    CheckComResult(document->get_documentElement(root.Put()));
    if (!root) ThrowAssertionFailed(Platform::E_FAIL, "bLoaded");
    // Without a version attribute the caller's preset value stands.
    if (auto v = Attribute(root.Get(), u"version", Platform::VT_BSTR)) version = std::u16string(v->Str().View());

    for (const auto& element : Children(root.Get(), u"counter")) {
        const std::u16string name = RequiredString(element.Get(), u"name");
        // Names are compared exactly, so "Calls" and "calls" are two counters. The check must
        // precede the next line, where operator[] creates the entry.
        if (definitions.count(name)) ThrowComErrorFormat(kBadConfiguration, u"Counter %1 already declared", name);
        CCounterDefinition& d = definitions[name];
        d.name = name;
        const std::u16string type = RequiredString(element.Get(), u"type");
        const std::u16string aggregation = RequiredString(element.Get(), u"aggregation");
        d.progid = RequiredString(element.Get(), u"progid");
        // Optional: without it the period stays 0. A value that is not a number fails the load.
        if (auto period = Attribute(element.Get(), u"resetperiod", Platform::VT_I4)) d.resetPeriodMinutes = period->I4();
        d.valueType = IndexOf(kValueTypes, type);
        if (d.valueType < 0) ThrowComErrorFormat(kBadConfiguration, u"Unknown counter type %1", type);
        d.aggregation = IndexOf(kAggregations, aggregation);
        if (d.aggregation < 0) ThrowComErrorFormat(kBadConfiguration, u"Unknown aggregate function %1", aggregation);
        // The progid is compared without case, as COM itself does.
        d.serviceLevel = EqualNoCase(d.progid, u"KELvo.ACD.ServiceLevelCounters") ? 100 : 0;
        d.scope = ReadScope(element.Get());
        // When no entry suits the locale, both names stay empty and the counter is still accepted.
        ChooseDisplayName(element.Get(), locale, [&](IXMLDOMElement* entry) {
            d.displayName.clear();
            d.shortName.clear();
            // The short name is demanded only of an entry that is taken; a skipped one may lack
            // it.
            d.shortName = std::u16string(
                AssertedAttribute(entry, u"short_name", Platform::VT_BSTR,
                                  "KELvo::ACD::GetAttribute(csAttrShortName, pDisplayName,&vtShortName,VT_BSTR)")
                    .Str()
                    .View());
            d.displayName = Text(entry);
        });
        d.data = ReadData(element.Get());
    }

    for (const auto& element : Children(root.Get(), u"set")) {
        const std::u16string id = RequiredString(element.Get(), u"id");
        if (sets.count(id)) ThrowComErrorFormat(kBadConfiguration, u"Set %1 already declared", id);
        CCounterSet& set = sets[id];
        set.id = id;
        ChooseDisplayName(element.Get(), locale, [&](IXMLDOMElement* entry) { set.displayName = Text(entry); });
        // The ids are not looked up among the definitions, so a set may list a counter the
        // document does not declare.
        for (const auto& reference : Children(element.Get(), u"counter")) {
            const std::u16string counter = RequiredString(reference.Get(), u"id");
            // Repeats are dropped without an error, ignoring case, and the first spelling stays:
            // "Calls" followed by "calls" lists only "Calls". Definitions, in contrast, keep such
            // names apart.
            if (std::none_of(set.counters.begin(), set.counters.end(),
                             [&](const std::u16string& listed) { return EqualNoCase(listed, counter); }))
                set.counters.push_back(counter);
        }
    }
}

// `load` fills the document and reports through its second argument whether it parsed; both entry
// points share the remaining steps.
template <class LoadFn>
void Load(std::u16string& version, std::map<std::u16string, CCounterDefinition>& definitions,
          std::map<std::u16string, CCounterSet>& sets, std::uint32_t locale, LoadFn load)
{
    ComPtr<IXMLDOMDocument2> document = CreateDocument();
    if (!document) ThrowComError(Platform::E_OUTOFMEMORY);
    // Loading must be synchronous, or Read could start on a document that is still being parsed.
    CheckComResult(document->put_async(Platform::VARIANT_FALSE));
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    CheckComResult(load(document.Get(), &loaded));
    // A parse failure shows in this flag, so checking the HRESULT alone is not enough.
    if (!loaded) ThrowAssertionFailed(Platform::E_FAIL, "bLoaded");
    // Nothing of a document that fails part-way is kept.
    std::u16string v = u"2.0";
    std::map<std::u16string, CCounterDefinition> d;
    std::map<std::u16string, CCounterSet> s;
    Read(document.Get(), locale, v, d, s);
    // From here on the new contents replace the old, and pointers handed out by FindDefinition and
    // FindSet for the old contents become invalid.
    version = std::move(v);
    definitions = std::move(d);
    sets = std::move(s);
}

} // namespace

// Replaces the whole configuration on success; nothing is merged with an earlier load.
void CCounterConfiguration::LoadFromText(const std::u16string& text, std::uint32_t locale)
{
    Load(version_, definitions_, sets_, locale, [&](IXMLDOMDocument2* document, Platform::VARIANT_BOOL* loaded) {
        return document->loadXML(Bstr(text), loaded);
    });
}

void CCounterConfiguration::LoadFromFile(const std::filesystem::path& path, std::uint32_t locale)
{
    Load(version_, definitions_, sets_, locale, [&](IXMLDOMDocument2* document, Platform::VARIANT_BOOL* loaded) {
        return document->load(Variant(Bstr::FromUtf8(path.string())), loaded);
    });
}

// Null when the name is unknown; case counts. The pointer leads into the map and lasts until the
// next successful load.
const CCounterDefinition* CCounterConfiguration::FindDefinition(const std::u16string& name) const
{
    auto it = definitions_.find(name);
    return it == definitions_.end() ? nullptr : &it->second;
}

// Same lookup and lifetime rules as FindDefinition, by set id.
const CCounterSet* CCounterConfiguration::FindSet(const std::u16string& id) const
{
    auto it = sets_.find(id);
    return it == sets_.end() ? nullptr : &it->second;
}

} // namespace KELvo::Acd
