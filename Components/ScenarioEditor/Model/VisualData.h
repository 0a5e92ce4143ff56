// The visual data of a scenario: what the engine text does not hold but the editor needs
// to show the scenario as it was built, kept as XML next to the engine text.
//
//     <visual-data><state-text><st id="1" tr="-1" nm="Welcome" ds=""/></state-text>
//     <relations><entry pr="1" tt="0" ch="2"/></relations><orphanage><or oi="5"/></orphanage>
//     </visual-data>
#pragma once
#include "Components/ScenarioEditor/Model/XmlElements.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::ScenarioEditor {

// The scenario node's three collections that the visual data writes and fills.
struct VisualCollections {
    // (action id, transition index; -1 for the action itself) -> (name, description)
    std::map<std::pair<std::int32_t, std::int32_t>, std::pair<std::u16string, std::u16string>> actionTexts;
    // child action id -> (transition index, parent action id)
    std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> relations;
    // detached action ids in the order they were detached
    std::vector<std::int32_t> detached;
    bool hasDetached = false;
};

// The text of the "visual-data" element with its three sections, without declaration or
// added white space. A failure to make the document, or of a section writer, raises.
std::u16string BuildVisualData(const VisualCollections& collections);

// The section writers: S_OK, or E_FAIL when anything inside failed.
Platform::HRESULT WriteActionTexts(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c);
Platform::HRESULT WriteRelations(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c);
Platform::HRESULT WriteDetachedActions(IXMLDOMDocument* document, IXMLDOMNode* parent, const VisualCollections& c);

// The section readers: every element of the reader's tag below the element, in document
// order; S_OK, or E_FAIL with the entries read before the failure kept.
Platform::HRESULT ReadActionTexts(IXMLDOMElement* element, VisualCollections& c);
Platform::HRESULT ReadRelations(IXMLDOMElement* element, VisualCollections& c);
Platform::HRESULT ReadDetachedActions(IXMLDOMElement* element, VisualCollections& c);

// Parses the text and runs the three readers, as a stored scenario is loaded; a text that
// does not parse reads nothing and gives false. Failures inside the readers are ignored.
bool ReadVisualData(std::u16string_view text, VisualCollections& c);

} // namespace KELvo::ScenarioEditor
