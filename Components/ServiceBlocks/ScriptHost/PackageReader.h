// Reading a script package's text into the element its job is taken from.
//
// A package whose top-level tag is the declaration "?XML" (upper case) is read strictly by the
// XML document reader (no network, no entities); every other package by the lenient tag reader,
// which needs no well-formed XML and keeps script code verbatim. Failures are ComErrors with
// E_FAIL and the reader's text; the lenient reader's end in "\nLine: " and the line.
#pragma once
#include "Components/ServiceBlocks/ScriptHost/XmlElement.h"

#include <string_view>

namespace KELvo::ScriptHost {

// What a package's text reads as.
struct PackageText {
    XmlElement root;     // the retained top-level element ("job" or "package" in a good package)
    bool strict = false; // read by the document reader: root is then the first "job" element
};

PackageText ReadPackage(std::u16string_view text);

// The job to process: the element itself when it is a "job", a package's first "job";
// anything else fails with E_FAIL and "Unexpected tag - only one 'job' or 'package' tag is
// allowed at the root".
const XmlElement& JobOf(const XmlElement& root);

} // namespace KELvo::ScriptHost
