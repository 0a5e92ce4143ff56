// Selecting nodes with XPath, with the prefixes of the document's selection namespaces.
#pragma once
#include "Platform/Xml/Tree.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Xml {

// The nodes the expression selects from the context node, in document order. An
// expression that is not valid XPath, or whose value is not a node set, throws a
// ComError (E_FAIL) that says so. Runs under the tree's mutex.
std::vector<xmlNodePtr> SelectNodes(Tree& tree, xmlNodePtr context, std::string_view expression);

// Reads a selection-namespaces value: declarations "xmlns:prefix='uri'" (either quote)
// separated by blanks. A value of any other form throws a ComError (E_INVALIDARG).
std::vector<std::pair<std::string, std::string>> ParseSelectionNamespaces(std::string_view text);

} // namespace Platform::Xml
