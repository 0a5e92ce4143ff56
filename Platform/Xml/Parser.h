// Reading documents: from text or from a local file, never from the network, never
// expanding external entities or loading external document types; on failure, why and
// where.
#pragma once
#include "Platform/Xml/Tree.h"

#include "Platform/Base/Hresult.h"

#include <libxml/parser.h>

#include <memory>
#include <string>
#include <string_view>

namespace Platform::Xml {

// How every document is read: no network, no messages on the standard error stream, and
// whitespace-only text between elements dropped. External entities stay unexpanded
// references and external document types unread (neither NOENT nor DTDLOAD).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;

// Why a document did not load; code S_OK when it did.
struct ParseErrorInfo {
    HRESULT code = S_OK;
    std::u16string reason;
    std::u16string url;
    std::u16string srcText; // the line the error is on
    long line = 0;          // from 1; 0 when the error has no place in the text
    long linepos = 0;       // from 1
    long filepos = 0;       // characters before the place, from 0
};

struct ParseOutcome {
    std::shared_ptr<Tree> tree; // null when the document did not load
    ParseErrorInfo error;
};

// Once per process, before anything else of libxml2 runs.
void InitLibxml();

// A document from text (whatever encoding its declaration names, the text is UTF-16).
ParseOutcome ParseText(const Bstr& text, std::shared_ptr<SelectionSettings> settings);
// A document from a file path or a "file:" URL; any other URL is refused.
ParseOutcome ParseFile(const Bstr& source, std::shared_ptr<SelectionSettings> settings);

// The local path a source names: the path itself, or the path of a "file:" URL; empty
// when the source is a URL of any other scheme.
std::string LocalPath(std::string_view source);

} // namespace Platform::Xml
