// XSLT through libxslt: the style sheet is a document of its own; what it loads
// (imports, includes, document()) comes only from local files, read as every document is,
// and it may write nothing.
#pragma once
#include "Platform/Xml/Tree.h"

namespace Platform::Xml {

// The output of the style sheet applied to the node (a document or an element), as its
// output method writes it. Runs under both trees' mutexes; throws a ComError (E_FAIL) with
// the reason when the style sheet is not valid or the transformation fails.
Bstr TransformToText(Tree& source, xmlNodePtr node, Tree& stylesheet);
// The same as a result document, owned by the caller.
xmlDocPtr TransformToDocument(Tree& source, xmlNodePtr node, Tree& stylesheet);

} // namespace Platform::Xml
