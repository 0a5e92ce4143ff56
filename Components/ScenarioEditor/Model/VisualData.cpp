/*
 * Converts the editor's VisualCollections to XML text and back. BuildVisualData starts from an
 * empty document, lets three writers each append one section under the root and returns the root's
 * XML; ReadVisualData parses such a text and runs the three matching readers over the same root.
 * Inside the helpers errors are exceptions, which CatchAll turns into E_FAIL at the edge of each
 * writer and reader. A writer and its reader must agree on tags, attributes and the order of the
 * pairs they fill.
 */
#include "Components/ScenarioEditor/Model/VisualData.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::ScenarioEditor {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Xml::IXMLDOMDocument2;
using Platform::Xml::IXMLDOMNodeList;

namespace {

// The names of elements and attributes, the same in every language the editor speaks.
constexpr char16_t kEmptyDocument[] = u"<?xml version=\"1.0\"?><visual-data></visual-data>";
// Writers and readers share these names and saved texts contain them, so after a change to one the
// readers would no longer find what older texts hold under it.
constexpr const char16_t* kEntry = u"entry";
constexpr const char16_t* kId = u"id";
constexpr const char16_t* kTr = u"tr";
constexpr const char16_t* kNm = u"nm";
constexpr const char16_t* kDs = u"ds";
constexpr const char16_t* kSt = u"st";
constexpr const char16_t* kStateText = u"state-text";
constexpr const char16_t* kRelations = u"relations";
constexpr const char16_t* kPr = u"pr";
constexpr const char16_t* kTt = u"tt";
constexpr const char16_t* kCh = u"ch";
constexpr const char16_t* kOrphanage = u"orphanage";
constexpr const char16_t* kOi = u"oi";
constexpr const char16_t* kOr = u"or";


void Check(HRESULT hr)
{
    CheckComResult(hr);
}

ComPtr<IXMLDOMElement> Section(IXMLDOMDocument* document, IXMLDOMNode* parent, const char16_t* name)
{
    ComPtr<IXMLDOMElement> section;
    Check(CreateChildElement(document, parent, name, &section));
    if (!section) ThrowComError(Platform::E_FAIL);
    return section;
}

ComPtr<IXMLDOMElement> Entry(IXMLDOMDocument* document, IXMLDOMElement* section, const char16_t* name)
{
    ComPtr<IXMLDOMElement> entry;
    Check(CreateChildElement(document, section, name, &entry));
    if (!entry) ThrowComError(Platform::E_FAIL);
    return entry;
}

// Whatever the body throws, the caller sees E_FAIL; the original error code does not get through.
// Being noexcept, the functions built on it can be called where no exception may pass.
template <class F>
HRESULT CatchAll(F&& body) noexcept
{
    try {
        body();
        return Platform::S_OK;
    } catch (...) {
        return Platform::E_FAIL;
    }
}

// Every element of the tag below the element, in document order.
template <class F>
HRESULT EachElement(IXMLDOMElement* element, const char16_t* tag, F&& each) noexcept
{
    // The first failure ends the walk, and elements already handed to each keep their effect. A
    // null element, a failed call and an exception from each all come out as E_FAIL.
    return CatchAll([&] {
        if (!element) ThrowComError(Platform::E_POINTER);
        // This searches all descendants, not just children, so the readers can start at the root
        // without locating their section first. It also means that a tag must belong to one
        // section only.
        ComPtr<IXMLDOMNodeList> found;
        Check(element->getElementsByTagName(Bstr(tag), found.Put()));
        if (!found) ThrowComError(Platform::E_FAIL);
        std::int32_t length = 0;
        Check(found->get_length(&length));
        for (std::int32_t i = 0; i < length; ++i) {
            ComPtr<IXMLDOMNode> node;
            Check(found->get_item(i, node.Put()));
            each(node.Get());
        }
    });
}

} // namespace

HRESULT WriteActionTexts(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c)
{
    return CatchAll([&] {
        const ComPtr<IXMLDOMElement> section = Section(document, parent, kStateText);
        for (const auto& [key, texts] : c.actionTexts) {
            const ComPtr<IXMLDOMElement> st = Entry(document, section.Get(), kSt);
            Check(SetAttributeInt(st.Get(), kId, key.first));
            Check(SetAttributeInt(st.Get(), kTr, key.second));
            Check(SetAttributeText(st.Get(), kNm, texts.first));
            Check(SetAttributeText(st.Get(), kDs, texts.second));
        }
    });
}

HRESULT WriteRelations(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c)
{
    return CatchAll([&] {
        const ComPtr<IXMLDOMElement> section = Section(document, parent, kRelations);
        for (const auto& [child, place] : c.relations) {
            const ComPtr<IXMLDOMElement> entry = Entry(document, section.Get(), kEntry);
            // The pair is stored as tt, then pr: relations[7] = {2, 4} gives an entry with pr 4,
            // tt 2 and ch 7, which ReadRelations turns back into {2, 4} under 7.
            Check(SetAttributeInt(entry.Get(), kPr, place.second));
            Check(SetAttributeInt(entry.Get(), kTt, place.first));
            Check(SetAttributeInt(entry.Get(), kCh, child));
        }
    });
}

HRESULT WriteDetachedActions(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c)
{
    return CatchAll([&] {
        const ComPtr<IXMLDOMElement> section = Section(document, parent, kOrphanage);
        for (const std::int32_t id : c.detached) {
            // Tagged differently from the entries of the relations section; with the same tag
            // ReadRelations would take these elements for relations too.
            const ComPtr<IXMLDOMElement> entry = Entry(document, section.Get(), kOr);
            Check(SetAttributeInt(entry.Get(), kOi, id));
        }
    });
}

std::u16string BuildVisualData(const VisualCollections& collections)
{
    const ComPtr<IXMLDOMDocument2> document = Platform::Xml::CreateDocument();
    if (!document) ThrowComError(Platform::E_OUTOFMEMORY);
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    Check(document->loadXML(Bstr(kEmptyDocument), &loaded));
    if (loaded != Platform::VARIANT_TRUE) ThrowComError(Platform::E_FAIL);
    ComPtr<IXMLDOMElement> root;
    Check(document->get_documentElement(root.Put()));
    if (!root) ThrowComError(Platform::E_FAIL);
    // An empty collection still gets its section element, so the text always has all three, in
    // this order.
    Check(WriteActionTexts(document.Get(), root.Get(), collections));
    Check(WriteRelations(document.Get(), root.Get(), collections));
    Check(WriteDetachedActions(document.Get(), root.Get(), collections));
    Bstr text;
    // Taken from the root and not from the document, so the returned text carries no XML
    // declaration.
    Check(root->get_xml(&text));
    return std::u16string(text.View());
}

HRESULT ReadActionTexts(IXMLDOMElement* element, VisualCollections& c)
{
    return EachElement(element, kSt, [&](IXMLDOMNode* st) {
        const std::int32_t id = GetAttributeInt(st, kId);
        const std::int32_t tr = GetAttributeInt(st, kTr);
        // The key is the pair of both numbers, so one id can have several texts. When a text
        // repeats a pair, the later element replaces the earlier.
        c.actionTexts[{id, tr}] = {GetAttributeText(st, kNm),
                                   GetAttributeText(st, kDs)};
    });
}

HRESULT ReadRelations(IXMLDOMElement* element, VisualCollections& c)
{
    return EachElement(element, kEntry, [&](IXMLDOMNode* entry) {
        const std::int32_t pr = GetAttributeInt(entry, kPr);
        const std::int32_t tt = GetAttributeInt(entry, kTt);
        // Keyed by the child, so each child has one place; of two entries with the same ch the
        // later one wins.
        c.relations[GetAttributeInt(entry, kCh)] = {tt, pr};
    });
}

HRESULT ReadDetachedActions(IXMLDOMElement* element, VisualCollections& c)
{
    const HRESULT hr = EachElement(element, kOr, [&](IXMLDOMNode* entry) {
        c.detached.push_back(GetAttributeInt(entry, kOi));
    });
    // Set even after a failed read, so the flag matches the list as it now stands. Ids are
    // appended, so any that were in the list before the call count as well.
    c.hasDetached = !c.detached.empty();
    return hr;
}

bool ReadVisualData(std::u16string_view text, VisualCollections& c)
{
    const ComPtr<IXMLDOMDocument2> document = Platform::Xml::CreateDocument();
    if (!document) ThrowComError(Platform::E_OUTOFMEMORY);
    Platform::VARIANT_BOOL loaded = Platform::VARIANT_FALSE;
    // loadXML reports malformed text as S_FALSE, which FAILED does not catch, so the flag is
    // tested too. Returning here leaves the collections untouched.
    if (Platform::FAILED(document->loadXML(Bstr(text), &loaded)) || loaded != Platform::VARIANT_TRUE) return false;
    ComPtr<IXMLDOMElement> root;
    if (Platform::FAILED(document->get_documentElement(root.Put())) || !root) return false;
    // The readers add to what the collections already hold, and their results are not passed on:
    // true means that the text was parsed and has a root element.
    ReadActionTexts(root.Get(), c);
    ReadRelations(root.Get(), c);
    ReadDetachedActions(root.Get(), c);
    return true;
}

} // namespace KELvo::ScenarioEditor
