/*
 * Turns text or a local file into a Tree, or into an error record saying why and where it failed.
 * ParseText and ParseFile each obtain the bytes in their own way and end in Parse, which runs
 * libxml2 over them in memory with a fresh parser context. OnError records the first error while
 * the parser runs, and Locate then turns its line into source text and a character offset.
 * Failures to read or parse come back in the outcome with a null tree; a parser context that
 * cannot be allocated throws bad_alloc.
 */
#include "Platform/Xml/Parser.h"

#include "Platform/Base/Win32Errors.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace Platform::Xml {

namespace {

// The first error of a parse, which is the one that names the fault; later ones follow
// from it.
struct FirstError {
    bool set = false;
    std::string message;
    long line = 0;
    long column = 0;
};

// The parser passes its own context as data, so the record is reached through the _private field
// that Parse sets. Warnings rank below XML_ERR_ERROR and do not fail a load.
void OnError(void* data, xmlErrorPtr e)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    auto* first = static_cast<FirstError*>(ctxt ? ctxt->_private : nullptr);
    if (!first || first->set || !e || e->level < XML_ERR_ERROR) return;
    first->set = true;
    first->message = e->message ? e->message : "The document is not well formed";
    while (!first->message.empty() && (first->message.back() == '\n' || first->message.back() == '\r'))
        first->message.pop_back();
    first->line = e->line;
    first->column = e->int2;
}

// substr clamps to the length of s, so a shorter s compares unequal and nothing is read past its
// end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool HasDeclaration(std::string_view bytes)
{
    using namespace std::string_view_literals;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // The character after the name tells a declaration from another instruction: "<?xml version"
    // counts, "<?xml-stylesheet" does not.
    if (StartsWith(bytes, "<?xml") && bytes.size() > 5 && std::strchr(" \t\r\n", bytes[5])) return true;
    // The sv suffix keeps the zero bytes of the UTF-16 forms; as plain C strings the prefixes
    // would end at the first one.
    return StartsWith(bytes, "\xFF\xFE<\0?\0x\0m\0l\0"sv) || StartsWith(bytes, "\xFE\xFF\0<\0?\0x\0m\0l"sv);
}

// The encoding the declaration names, or empty.
std::string DeclaredEncoding(std::string_view bytes)
{
    if (!HasDeclaration(bytes)) return {};
    // Cutting at "?>" keeps the word "encoding" further down in the document from being taken for
    // the declaration's.
    std::string_view decl = bytes.substr(0, bytes.find("?>"));
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    at = decl.find_first_of("'\"", at);
    if (at == std::string_view::npos) return {};
    // The value ends at the same quote character it began with, so encoding='UTF-16' gives UTF-16;
    // with no closing quote the result is empty.
    std::size_t end = decl.find(decl[at], at + 1);
    return end == std::string_view::npos ? std::string() : std::string(decl.substr(at + 1, end - at - 1));
}

// The line the error is on, and the characters before its place.
void Locate(std::string_view bytes, ParseErrorInfo& info)
{
    if (info.line <= 0) return;
    std::size_t start = 0;
    for (long l = 1; l < info.line; ++l) {
        std::size_t nl = bytes.find('\n', start);
        // With fewer lines than the error reports, srcText stays empty and filepos stays 0.
        if (nl == std::string_view::npos) return;
        start = nl + 1;
    }
    std::size_t end = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    info.srcText = Utf8ToUtf16(line);
    info.filepos = static_cast<long>(Utf8ToUtf16(bytes.substr(0, start)).size()) + (info.linepos > 0 ? info.linepos - 1 : 0);
}

ParseOutcome Parse(std::string_view bytes, const std::string& url, const char* encoding, int extraOptions,
                   std::shared_ptr<SelectionSettings> settings)
{
    InitLibxml();
    ParseOutcome out;
    out.error.url = Utf8ToUtf16(url);
    // xmlCtxtReadMemory takes the size as an int, so a larger input is refused before the cast
    // below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        out.error.code = E_OUTOFMEMORY;
        out.error.reason = u"The document is too large";
        return out;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw std::bad_alloc();
    FirstError first;
    // The record and the handler must be in place before reading starts; the record outlives the
    // context, which is freed below.
    ctxt->_private = &first;
    ctxt->sax->serror = OnError;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                                      url.empty() ? nullptr : url.c_str(), encoding, kParseOptions | extraOptions);
    // A namespace error, such as an undeclared prefix, leaves wellFormed set, so first.set is what
    // makes it fail the load. Both are read before the context goes.
    bool ok = doc && ctxt->wellFormed && !first.set;
    xmlFreeParserCtxt(ctxt);
    if (ok) {
        // From here the tree owns the document; on the failure path it is freed by hand.
        out.tree = std::make_shared<Tree>(doc, HasDeclaration(bytes), std::move(settings));
        return out;
    }
    if (doc) xmlFreeDoc(doc);
    out.error.code = E_FAIL;
    out.error.reason = Utf8ToUtf16(first.set ? first.message : "The document is not well formed");
    out.error.line = first.line;
    out.error.linepos = first.column;
    Locate(bytes, out.error);
    return out;
}

constexpr LONG kErrorPathNotFound = 3; // the system's code for a missing folder on the way

HRESULT FromErrno(int e)
{
    switch (e) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(kErrorPathNotFound);
    case EACCES: case EPERM: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default: return E_FAIL;
    }
}

} // namespace

void InitLibxml()
{
    // Parse and the XSLT setup both come through here; a thread arriving during the first call
    // waits until initialisation is finished.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string LocalPath(std::string_view source)
{
    if (StartsWith(source, "file://")) {
        std::string_view rest = source.substr(7);
        // "file:///path" or "file://localhost/path".
        if (StartsWith(rest, "localhost/")) rest.remove_prefix(9);
        return StartsWith(rest, "/") ? std::string(rest) : std::string();
    }
    // Any other scheme ("http:", "ftp:", ...) names something that is not a local file.
    std::size_t colon = source.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        // A scheme is a letter followed by letters, digits, '+', '-' or '.'. So "http:" is
        // refused, while "dir/a:b.xml" stays a path because of its slash.
        for (std::size_t i = 0; i < colon; ++i) {
            char c = source[i];
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) scheme = false;
        }
        if (scheme) return std::string();
    }
    return std::string(source);
}

ParseOutcome ParseText(const Bstr& text, std::shared_ptr<SelectionSettings> settings)
{
    std::string bytes = text.Utf8();
    // The text is already decoded: a declaration naming another encoding does not apply
    // to reading it, only to saving the document.
    ParseOutcome out = Parse(bytes, std::string(), "UTF-8", XML_PARSE_IGNORE_ENC, std::move(settings));
    std::string encoding = DeclaredEncoding(bytes);
    if (out.tree && !encoding.empty()) {
        xmlDocPtr doc = out.tree->Doc();
        // The document releases this string with xmlFree, so the replacement has to come from
        // libxml2's own allocator.
        if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>(encoding.c_str()));
    }
    return out;
}

ParseOutcome ParseFile(const Bstr& source, std::shared_ptr<SelectionSettings> settings)
{
    std::string name = source.Utf8();
    std::string path = LocalPath(name);
    ParseOutcome out;
    out.error.url = source.View();
    if (path.empty()) {
        out.error.code = E_ACCESSDENIED;
        out.error.reason = Utf8ToUtf16("Only local files can be loaded: " + name);
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Copied at once, as the calls that follow may change errno.
        int e = errno;
        out.error.code = FromErrno(e);
        out.error.reason = Utf8ToUtf16("The file cannot be read: " + path + ": " + std::strerror(e));
        return out;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        out.error.code = E_FAIL;
        out.error.reason = Utf8ToUtf16("The file cannot be read: " + path);
        return out;
    }
    // With no encoding given, libxml2 works it out from the byte order mark or the declaration. An
    // error from here carries the path as its url instead of the source as given.
    return Parse(bytes, path, nullptr, 0, std::move(settings));
}

} // namespace Platform::Xml
